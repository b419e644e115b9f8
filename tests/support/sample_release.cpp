/*
 * Builds two sample ZIP packages in the work folder and returns their bytes together with a list
 * of classic content files. One generated shell script, with the record path built into it, stands
 * in for every game executable. The runtime installer is the script from exit_script(0). The next
 * package also carries an 8 MiB pak of varied_bytes content.
 */
#include "support/sample_release.hpp"

#include "support/temp_home.hpp"
#include "support/varied_bytes.hpp"
#include "support/zip_builder.hpp"

namespace talvenor::testing {
namespace {

// Wraps text in single quotes for /bin/sh and turns each quote inside it into '\'' (close, escaped
// quote, reopen), so it's becomes 'it'\''s'.
std::string shell_quoted(const std::string& text) {
  std::string quoted = "'";
  for (const char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

// Records one line per fact (cwd=, pid=, arg= for each option, handoff= with the file's text),
// written whole under a temporary name so that a reader never sees half of it.
std::string game_script(const std::filesystem::path& record) {
  // The script takes the handoff path from a -TalvenorLaunchFile= option and pulls the callsign
  // out of the handoff JSON with sed. It then shows a window when DISPLAY is set and display is on
  // PATH, or else sleeps for an hour, so the process stays alive either way.
  return "#!/bin/sh\n# The stand-in game.\nrecord=" + shell_quoted(record.string()) + R"sh(
handoff=
for arg in "$@"; do
  case $arg in -TalvenorLaunchFile=*) handoff=${arg#-TalvenorLaunchFile=} ;; esac
done
{
  printf 'cwd=%s\n' "$PWD"
  printf 'pid=%s\n' "$$"
  for arg in "$@"; do printf 'arg=%s\n' "$arg"; done
  printf 'handoff=%s\n' "$(cat "$handoff" 2>/dev/null)"
} >"$record.part" && mv "$record.part" "$record"
callsign=$(sed -n 's/.*"callsign":"\([^"]*\)".*/\1/p' "$handoff" 2>/dev/null)
echo "Talvenor Next (stand-in) is running for ${callsign:-a pilot without a callsign}."
if [ -n "${DISPLAY:-}" ] && command -v display >/dev/null; then
  convert -size 520x120 -background '#10202c' -fill white -font DejaVu-Sans -gravity center -pointsize 20 \
    "label:Talvenor Next is running\nfor ${callsign:-a pilot without a callsign}" "$record.png" &&
    exec display -title 'Talvenor Next (stand-in)' "$record.png"
fi
exec sleep 3600
)sh";
}

}  // namespace

SampleRelease make_sample_release(const std::filesystem::path& work_folder, const std::filesystem::path& game_record) {
  const std::string game = game_script(game_record);
  const std::string runtime_installer = "Engine/Extras/Redist/en-us/vc_redist.x64.exe";
  const std::filesystem::path next = work_folder / "TalvenorNext-1.0.0.zip";
  // The same script is placed both at the package root and under TalvenorNext/Binaries/Win64.
  ZipBuilder()
      .executable("TalvenorNext.exe", game)
      .executable("TalvenorNext/Binaries/Win64/TalvenorNext-Win64-Shipping.exe", game)
      .executable(runtime_installer, exit_script(0))
      .file("TalvenorNext/Content/Paks/README.txt", "The stand-in release of Talvenor Next.\n")
      .file("TalvenorNext/Content/Paks/sample.pak", varied_bytes(8 * 1024 * 1024))
      .write(next);
  const std::filesystem::path classic = work_folder / "TalvenorClassic.zip";
  ZipBuilder().executable("Talvenor Simulator.exe", game).executable(runtime_installer, exit_script(0)).write(classic);
  SampleRelease release;
  // Both ZIP files stay in the work folder; only their bytes are returned.
  release.next_package = read_file(next);
  release.classic_package = read_file(classic);
  // Classic content files are listed separately as name and text pairs rather than packed into the
  // classic ZIP.
  release.classic_content = {{"millrace.track", "Millrace: two laps along the mill race.\n"},
                             {"causeway.track", "Causeway: a straight run across the depot causeway.\n"}};
  return release;
}

}  // namespace talvenor::testing

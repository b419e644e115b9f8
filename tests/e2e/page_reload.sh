# The pass page-reload of tests/e2e/run: the page's web process ends while the native side is
# busy, and the page loaded again meets the state as it has become. Sourced by tests/e2e/run
# after session.sh.

# Kills the page's web process and waits until the launcher has seen it end (its n-th end).
end_web_process() {
  local ended_before victim
  ended_before=$(grep -c "web process ended" "$work/launcher.log")
  victim=$(web_process) || fail "no web process of the launcher"
  kill -KILL "$victim"
  wait_until 20 eval '[ "$(grep -c "web process ended" "$work/launcher.log")" -gt '"$ended_before"' ]' ||
    fail "the launcher did not see its web process $victim end"
  last_victim=$victim
  last_end_line=$(grep "web process ended" "$work/launcher.log" | tail -1)
}
new_web_process() { wait_until 20 eval '[ -n "$(web_process)" ] && [ "$(web_process)" != "$last_victim" ]'; }

pass_page_reload() {
  start_display
  use_home "$work/home"
  export DBUS_SESSION_BUS_ADDRESS=disabled:
  package_gate=$work/package-gate
  start_services --hold-package "$package_gate" || fail "the stand-in services did not start"
  start_launcher
  wait_for_text 60 "Remember me on this device" || fail "no sign-in form"
  click_at "${create_account_link[@]}"
  wait_for_text 20 "Sign in" "Forgot password?" || fail "no sign-up form"
  fill_sign_in_form "$new_email" "$new_password"
  wait_for_text 30 "$new_email" "WREN" || fail "sign-up did not reach the home view"

  # A sign-in of another account, held by an authentication service that does not answer,
  # when the web process ends: meanwhile the window says what it waits for, in place of the
  # ended page's busy button; the page comes back once the sign-in is through, with that
  # account's header and pilot alone.
  click_at "${account_menu[@]}"
  wait_for_text 10 "＋ Add account" || fail "the account menu did not open"
  click_at "${menu_add_account[@]}"
  wait_for_text 10 "Remember me on this device" || fail "no sign-in form for another account"
  kill -STOP "$services_pid"
  fill_sign_in_form "$ready_email" "$ready_password"
  wait_for_text 10 "Working…" || fail "the sign-in did not start"
  shot 01-sign-in-held
  end_web_process
  check "the launcher loads the page again once the sign-in has its answer" \
    grep -qF "loading the page again once its account or update call has its answer" "$work/launcher.log"
  # The service stays stopped until the window has shown the word.
  wait_for_text 20 "The launcher is finishing what you asked. The window comes back in a moment." ||
    fail "the window did not say what it waits for while the sign-in was held"
  shot 01b-word-while-sign-in-held
  check "in place of the ended page's busy button" eval '! grep -qF "Working…" <<<"$last_text"'
  check "the sign-in was still held" eval '! config_has "\"active_email\":\"$ready_email\""'
  kill -CONT "$services_pid"
  check "the sign-in went through" wait_until 30 config_has "\"active_email\":\"$ready_email\""
  wait_for_text 30 "$ready_email" "KESTREL" || fail "the page did not come back with the account signed in"
  shot 02-page-back-one-account
  check "the page shows one account (no header or pilot of $new_email)" \
    eval '! grep -qiF -- "$new_email" <<<"$last_text" && ! grep -qF "WREN" <<<"$last_text"'

  # An install runs when the web process ends (its package held by the game service): the
  # page loaded again shows it running, with no Install button, and then its end, a failure
  # (the package refused) and then, again, a success.
  local round
  for round in refused served; do
    wait_for_text 30 "Install Talvenor ·" || fail "no Install button ($round)"
    click_at "${game_button[@]}"
    wait_for_text 10 "Installing Talvenor…" || fail "the install did not start ($round)"
    end_web_process
    check "the page is loaded again at once ($round)" eval '[[ $last_end_line == *"(crashed); loading the page again" ]]'
    wait_for_text 30 "$ready_email" "KESTREL" "Installing Talvenor…" "Downloading" ||
      fail "the page loaded again did not learn that an install runs ($round)"
    shot "03-page-back-installing-$round"
    check "with no Install button beside the bar ($round)" eval '! grep -qF "Install Talvenor ·" <<<"$last_text"'
    if [ $round = refused ]; then
      : >"$package_gate.refuse"
      wait_for_text 30 "503 Service Unavailable" "Install Talvenor ·" ||
        fail "the page loaded again did not see the install fail"
      shot 04-install-refused
      check "the bar is gone with it" eval '! grep -qF "Downloading" <<<"$last_text"'
    else
      : >"$package_gate"
      wait_for_text 60 "Play Talvenor" "1.0.0" || fail "the page loaded again did not see the install's end"
      shot 05-installed
    fi
  done
  check "the installed version is recorded" config_has '"next":{"installed_version":"1.0.0"'
  check "the package was downloaded once" test "$(request_count "GET /packages/next/1.0.0.zip 200")" -eq 1
  check "and refused once" test "$(request_count "GET /packages/next/1.0.0.zip 503")" -eq 1

  # A page that ends soon after each load: three loads, then a word in the window.
  stop_launcher
  start_launcher
  wait_for_text 60 "$ready_email" "KESTREL" || fail "the restart did not sign the account in"
  for round in 1 2 3; do
    end_web_process
    new_web_process || fail "no new web process after end $round"
    wait_for_text 30 "KESTREL" || fail "the page did not come back after end $round"
  done
  end_web_process
  check "the fourth quick end leaves the page closed" grep -qF "so it stays closed" "$work/launcher.log"
  wait_for_text 20 "The launcher's window stopped working. Close the launcher and open it again." ||
    fail "no word in the window"
  shot 06-page-stays-closed
  check "the launcher goes on running until it is closed" launcher_running
}

/*
 * Decodes a whole Brotli stream in one pass, doubling the output buffer until the decoder reports
 * the end.
 */
#include "platform/brotli.hpp"

#include <brotli/decode.h>

#include <memory>

namespace talvenor::platform {

Result<std::vector<std::uint8_t>> brotli_decode(std::span<const std::uint8_t> stream) {
  std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> state(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), BrotliDecoderDestroyInstance);
  if (!state) return fail("brotli: out of memory");

  // First guess: a 10,000-byte stream gets 41,024 bytes.
  std::vector<std::uint8_t> out(stream.size() * 4 + 1024);
  std::size_t available_in = stream.size();
  const std::uint8_t* next_in = stream.data();
  std::size_t written = 0;
  for (;;) {
    std::size_t available_out = out.size() - written;
    std::uint8_t* next_out = out.data() + written;
    const auto status =
        BrotliDecoderDecompressStream(state.get(), &available_in, &next_in, &available_out, &next_out, nullptr);
    // The decoder moves next_out; after a resize the buffer may move, so the pointer is rebuilt
    // from `written` each round.
    written = static_cast<std::size_t>(next_out - out.data());
    if (status == BROTLI_DECODER_RESULT_SUCCESS) {
      // Bytes left after a complete stream are refused.
      if (available_in != 0) return fail("brotli: trailing bytes after the stream");
      out.resize(written);
      return out;
    }
    if (status == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
      out.resize(out.size() * 2);
      continue;
    }
    // All input used without reaching the stream's end means it was cut short.
    if (status == BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT) return fail("brotli: the stream is cut short");
    return fail(std::string("brotli: ") + BrotliDecoderErrorString(BrotliDecoderGetErrorCode(state.get())));
  }
}

}  // namespace talvenor::platform

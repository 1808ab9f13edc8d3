// libostrandel_resample.so: converting rate and channels through libswresample, behind the C
// table of resample_api.h, set up as ffmpeg sets it up by default.
extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/error.h>
#include <libavutil/opt.h>
#include <libavutil/samplefmt.h>
#include <libswresample/swresample.h>
}

#include <cstdio>
#include <new>
#include <vector>

#include "cli/resample_api.h"

namespace {

// Text too long for the buffer is cut and still terminated; with a size of 0 nothing is written,
// and the buffer may then be null.
void give_reason(const char* text, char* reason, std::size_t reason_size) {
  if (reason_size) std::snprintf(reason, reason_size, "%s", text);
}

void give_error(int error, char* reason, std::size_t reason_size) {
  char text[AV_ERROR_MAX_STRING_SIZE] = "";
  av_strerror(error, text, sizeof text);
  give_reason(text, reason, reason_size);
}

// What an ostrandel_resampler handle really points to. It owns the context and the buffer that
// convert's output points into. swr_free accepts a null context, so a converter whose open failed
// early can be deleted too.
struct converter {
  SwrContext* swr = nullptr;
  std::uint32_t to_channels = 0;
  std::vector<float> out;

  ~converter() { swr_free(&swr); }
};

converter* as_converter(ostrandel_resampler* c) {
  return reinterpret_cast<converter*>(c);
}

// Filled by position: the entries must keep the order of the struct, which is version, open,
// convert, close.
const ostrandel_resample_functions functions = {
    ostrandel_resample_version,
    [](std::uint32_t from_rate, std::uint32_t from_channels, std::uint32_t to_rate,
       std::uint32_t to_channels, char* reason, std::size_t reason_size) -> ostrandel_resampler* {
      // The nothrow form, because no exception may cross the C table.
      auto* c = new (std::nothrow) converter;
      if (!c) {
        give_reason("out of memory", reason, reason_size);
        return nullptr;
      }
      c->to_channels = to_channels;
      AVChannelLayout from{}, to{};
      av_channel_layout_default(&from, static_cast<int>(from_channels));
      av_channel_layout_default(&to, static_cast<int>(to_channels));
      // The output side comes first in this call, then the input side.
      int error =
          swr_alloc_set_opts2(&c->swr, &to, AV_SAMPLE_FMT_FLT, static_cast<int>(to_rate), &from,
                              AV_SAMPLE_FMT_FLT, static_cast<int>(from_rate), 0, nullptr);
      if (error >= 0) error = swr_init(c->swr);
      av_channel_layout_uninit(&from);
      av_channel_layout_uninit(&to);
      // Failures of both calls above arrive here, after the layouts have been released.
      if (error < 0) {
        give_error(error, reason, reason_size);
        delete c;
        return nullptr;
      }
      return reinterpret_cast<ostrandel_resampler*>(c);
    },
    [](ostrandel_resampler* handle, const float* samples, std::uint32_t frames, const float** out,
       std::uint32_t* out_frames, char* reason, std::size_t reason_size) {
      converter& c = *as_converter(handle);
      // An upper bound that also counts what the converter still holds from earlier calls, not the
      // exact number of frames to come.
      const int room = swr_get_out_samples(c.swr, static_cast<int>(frames));
      if (room < 0) {
        give_error(room, reason, reason_size);
        return 1;
      }
      try {
        // One frame more than the bound, so the buffer has room even when the bound is 0. With a
        // bound of 512 and 2 channels this is 1026 floats, or 513 frames, matching the `room + 1`
        // below.
        c.out.resize(static_cast<std::size_t>(room) * c.to_channels + c.to_channels);
      } catch (const std::bad_alloc&) {
        give_reason("out of memory", reason, reason_size);
        return 1;
      }
      auto* dst = reinterpret_cast<std::uint8_t*>(c.out.data());
      const auto* src = reinterpret_cast<const std::uint8_t*>(samples);
      // To drain the converter the input argument itself must be null, not the address of a null
      // pointer. `made` may be less than the room, so only that many frames are reported.
      const int made =
          swr_convert(c.swr, &dst, room + 1, samples ? &src : nullptr, static_cast<int>(frames));
      if (made < 0) {
        give_error(made, reason, reason_size);
        return 1;
      }
      *out = c.out.data();
      *out_frames = static_cast<std::uint32_t>(made);
      return 0;
    },
    [](ostrandel_resampler* handle) { delete as_converter(handle); },
};

}  // namespace

// Default visibility keeps the symbol exported even when the library is built with hidden symbols.
// The table is static: the pointer holds for as long as the library stays loaded.
extern "C" __attribute__((visibility("default"))) const ostrandel_resample_functions*
ostrandel_resample_entry() {
  return &functions;
}

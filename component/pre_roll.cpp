#include "component/pre_roll.h"

#include <cmath>

#include "demux/speex_packet.h"

namespace ostrandel {
namespace {

// AAC object types that signal SBR (HE-AAC) and parametric stereo (HE-AAC v2) explicitly.
constexpr std::uint32_t aac_object_sbr = 5;
constexpr std::uint32_t aac_object_ps = 29;

// A rate to count frames in when the stream gives none: the lowest either codec has, so that
// the pre-roll errs long.
constexpr std::uint32_t slowest_rate = 8000;

double frames_ms(std::uint32_t frames, std::uint32_t samples_per_frame, std::uint32_t rate) {
  if (rate == 0) rate = slowest_rate;
  return static_cast<double>(frames) * samples_per_frame * 1000.0 / rate;
}

// PCM: every sample stands alone, and tags are cut at the sample. So are G.711's; SWF ADPCM
// starts every packet on the predictor and step index it carries; every FLAC frame is coded
// on its own. Each decodes alike fed from the target's tag (measured).
double no_pre_roll(const codec_setup&) {
  return 0;
}

// The packet before the target's, whose overlap the target's first samples need: Nellymoser's
// transform blocks, AC-3's and E-AC-3's. Nothing else is carried over but the dither, which
// comes from the decoder's own generator and so cannot come out as in the whole decode after
// a reset; more packets came no closer (measured). Counted as the shortest packet the codec
// has, so that whatever the packets hold, the one before is the last that far back.
double nellymoser_pre_roll(const codec_setup& setup) {
  return frames_ms(1, 256, setup.codec_rate);  // one transform block
}
double ac3_pre_roll(const codec_setup& setup) {
  return frames_ms(1, 1536, setup.codec_rate);
}
double eac3_pre_roll(const codec_setup& setup) {
  return frames_ms(1, 256, setup.codec_rate);  // a frame of one block
}

// Speex: the synthesis filter's and the pitch predictor's memory of past excitation reach back
// over the whole stream, and the difference they make dies away slowly: on a held tone it
// stopped shrinking after 140 packets of one 20 ms frame, at about 2e-6; speech-like sound came
// out exact after 76. As many packets of the frames the setup's header gives (else one).
double speex_pre_roll(const codec_setup& setup) {
  speex_header h;
  const std::uint32_t frames =
      read_speex_header(setup.config.data(), setup.config.size(), h) ? h.frames_per_packet : 1;
  return 140 * 20.0 * frames;
}

// Opus: CELT predicts each band's energy from the frame before, and what a reset loses halves
// about every 20 ms; SILK's filters carry on likewise. Fed 720 ms (36 frames of 20 ms, 12
// packets of 60 ms; 680 ms of 10 ms frames) mono and stereo CELT streams came out exact at every
// frame, a SILK one from 300 ms, 5.1 within 1.2e-7 (and no closer); the 80 ms RFC 7845 suggests
// left differences of 0.02. Or as far as a stretch's pre-skip may reach, with room for packets
// that hold fewer samples than their tags' spacing: a target that near the stretch's first
// payload is decoded from there, as reading into the stretch does, the pre-skip dropped.
double opus_pre_roll(const codec_setup& setup) {
  const double rate = setup.codec_rate ? setup.codec_rate : 48000;
  const double skip_ms = std::floor(setup.pre_skip * 2000.0 / rate) + 100 + pre_roll_rounding_ms;
  return setup.pre_skip > 0 && skip_ms > 800 ? skip_ms : 800;
}

double aac_pre_roll(const codec_setup& setup) {
  // Explicit SBR and PS: the SBR decoder's QMF banks, its envelopes coded as differences from
  // the frame before and PS's delay lines carry one frame of their own, on top of the core's
  // overlap. Not measured here: no HE-AAC encoder is at hand.
  if (setup.aac_object_type == aac_object_sbr || setup.aac_object_type == aac_object_ps)
    return frames_ms(2, aac_frame_samples, setup.codec_rate);
  // LC: the target's frame overlaps half of the frame before it, and nothing else is kept;
  // fed from there, a stream without noise substitution decodes exactly. Main's prediction
  // and LTP's history of output reach back over the whole stream and no bounded pre-roll
  // rebuilds them: against the whole decode, 2 to 30 frames came no closer than one.
  return frames_ms(1, aac_frame_samples, setup.codec_rate);
}

// MP3's need is in bytes, not time: the bit reservoir reaches back up to 511 bytes (255 in MPEG
// 2 and 2.5), over as many frames as hold them, which its rule reads (mp3_pre_roll.cpp).
double mp3_pre_roll(const codec_setup&) {
  return 0;
}
// As many frames as the walk keeps: at 8 kb/s the reservoir's 255 bytes reach back over dozens
// of frames of a few bytes each.
std::uint32_t mp3_reach_ms(const codec_setup& setup) {
  const std::uint32_t samples_per_frame = setup.codec_rate >= 32000 ? 1152 : 576;
  return static_cast<std::uint32_t>(
      std::ceil(frames_ms(max_pre_roll_tags, samples_per_frame, setup.codec_rate)));
}

// Each played codec's pre-roll; a codec added to the family gets its own row.
struct codec_pre_roll {
  codec_family family;
  double (*ms)(const codec_setup&);
};

constexpr codec_pre_roll rules[] = {
    {codec_family::pcm, no_pre_roll},
    {codec_family::mp3, mp3_pre_roll},
    {codec_family::aac, aac_pre_roll},
    {codec_family::adpcm, no_pre_roll},
    {codec_family::nellymoser, nellymoser_pre_roll},
    {codec_family::alaw, no_pre_roll},
    {codec_family::mulaw, no_pre_roll},
    {codec_family::speex, speex_pre_roll},
    {codec_family::opus, opus_pre_roll},
    {codec_family::flac, no_pre_roll},
    {codec_family::ac3, ac3_pre_roll},
    {codec_family::eac3, eac3_pre_roll},
};

}  // namespace

double pre_roll_ms(const codec_setup& setup) {
  if (!setup.played) return 0;
  for (const codec_pre_roll& r : rules)
    if (r.family == setup.family) return r.ms(setup);
  return 0;
}

pre_roll pre_roll_tags(const codec_setup& setup, earlier_tags& tags, abort_callback& abort) {
  if (setup.played && setup.family == codec_family::mp3) return mp3_pre_roll_tags(tags, abort);
  const double ms = pre_roll_ms(setup);
  if (ms <= 0) return {};
  const double from_ms = tags.time_ms(0, abort) - ms + pre_roll_rounding_ms;
  std::uint32_t furthest = 0;
  for (std::uint32_t k = 1; k <= tags.count(); ++k) {
    if (!tags.fed(k, abort)) continue;
    furthest = k;
    if (tags.time_ms(k, abort) <= from_ms) return {k, true};
  }
  return {furthest, false};
}

std::uint32_t pre_roll_reach_ms(const codec_setup& setup) {
  if (setup.played && setup.family == codec_family::mp3) return mp3_reach_ms(setup);
  // With room for the target's own packet, which may start up to the longest any codec has
  // (an Opus packet of 120 ms, an AAC frame at 8 kHz) before the target.
  const double ms = pre_roll_ms(setup);
  return ms > 0 ? static_cast<std::uint32_t>(std::ceil(ms)) + 2 * 128 : 0;
}

}  // namespace ostrandel

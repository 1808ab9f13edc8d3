#include "component/pre_roll.h"

namespace ostrandel {
namespace {

// AAC object types that signal SBR (HE-AAC) and parametric stereo (HE-AAC v2) explicitly.
constexpr std::uint32_t aac_object_sbr = 5;
constexpr std::uint32_t aac_object_ps = 29;

// A rate to count frames in when the stream gives none: the lowest either codec has, so that
// the reach errs long.
constexpr std::uint32_t slowest_rate = 8000;

std::uint32_t frames_ms(std::uint32_t frames, std::uint32_t samples_per_frame, std::uint32_t rate) {
  if (rate == 0) rate = slowest_rate;
  const std::uint64_t samples = std::uint64_t{frames} * samples_per_frame;
  return static_cast<std::uint32_t>((samples * 1000 + rate - 1) / rate);
}

// The tags before the target's back to the `payloads`-th that reaches the decoder.
pre_roll payloads_back(std::uint32_t payloads, earlier_tags& tags, abort_callback& abort) {
  std::uint32_t furthest = 0;
  for (std::uint32_t k = 1; k <= tags.count() && payloads > 0; ++k) {
    if (!tags.fed(k, abort)) continue;
    furthest = k;
    --payloads;
  }
  return {furthest, payloads == 0};
}

// PCM: every sample stands alone, and tags are cut at the sample. So are G.711's; SWF ADPCM
// starts every packet on the predictor and step index it carries; every FLAC frame is coded
// on its own. Each decodes alike fed from the target's tag (measured).
pre_roll pcm_tags(const codec_setup&, earlier_tags&, abort_callback&) {
  return {};
}
std::uint32_t pcm_reach(const codec_setup&) {
  return 0;
}

// The packet before the target's, whose overlap the target's first samples need: Nellymoser's
// transform blocks, AC-3's and E-AC-3's. Nothing else is carried over but the dither, which
// comes from the decoder's own generator and so cannot come out as in the whole decode after
// a reset; more packets came no closer (measured).
pre_roll overlap_tags(const codec_setup&, earlier_tags& tags, abort_callback& abort) {
  return payloads_back(1, tags, abort);
}
// Nellymoser: blocks of 256 samples, a few to a tag; two tags of eight.
std::uint32_t nellymoser_reach(const codec_setup& setup) {
  return frames_ms(2 * 8, 256, setup.codec_rate);
}
// An AC-3 frame holds 1536 samples, E-AC-3's at most that.
std::uint32_t ac3_reach(const codec_setup& setup) {
  return frames_ms(2, 1536, setup.codec_rate);
}

// Speex: the synthesis filter's and the pitch predictor's memory of past excitation reach back
// over the whole stream, and the difference they make dies away slowly: on a held tone it
// stopped shrinking after 140 packets of one 20 ms frame each, at about 2e-6; speech-like
// sound came out exact after 76.
constexpr std::uint32_t speex_packets = 140;
pre_roll speex_tags(const codec_setup&, earlier_tags& tags, abort_callback& abort) {
  return payloads_back(speex_packets, tags, abort);
}
std::uint32_t speex_reach(const codec_setup&) {
  // Counted in packets of two frames, which encoders may also write.
  return frames_ms(2 * (speex_packets + 1), 320, 16000);
}

// Opus: CELT predicts each band's energy from the frame before, and what a reset loses halves
// about every 20 ms; SILK's filters carry on likewise. Fed 720 ms (36 frames of 20 ms, 12
// packets of 60 ms; 680 ms of 10 ms frames) mono and stereo CELT streams came out exact at every
// frame, a SILK one from 300 ms, 5.1 within 1.2e-7 (and no closer); the 80 ms RFC 7845 suggests
// left differences of 0.02. Counted in the packets' own durations, from their TOC bytes, so
// that short frames get as much.
constexpr std::uint32_t opus_pre_roll_samples = 800 * 48;  // 48 kHz, whatever is coded
constexpr std::uint32_t opus_longest_packet_ms = 120;

std::uint32_t opus_packet_samples(earlier_tags& tags, std::uint32_t k, abort_callback& abort) {
  std::uint8_t b[2];  // the TOC, and a code 3 packet's frame count
  const std::uint32_t n = tags.read(k, b, sizeof b, abort);
  if (n < 1) return 0;
  const std::uint32_t config = b[0] >> 3;
  static constexpr std::uint32_t silk[] = {480, 960, 1920, 2880};
  static constexpr std::uint32_t celt[] = {120, 240, 480, 960};
  const std::uint32_t frame = config < 12   ? silk[config & 3]
                              : config < 16 ? (config & 1 ? 960 : 480)
                                            : celt[config & 3];
  const std::uint32_t code = b[0] & 3;
  const std::uint32_t frames = code == 0 ? 1 : code < 3 ? 2 : n > 1 ? b[1] & 0x3F : 0;
  return frame * frames;
}

pre_roll opus_tags(const codec_setup&, earlier_tags& tags, abort_callback& abort) {
  std::uint32_t furthest = 0, samples = 0;
  for (std::uint32_t k = 1; k <= tags.count() && samples < opus_pre_roll_samples; ++k) {
    if (!tags.fed(k, abort)) continue;
    furthest = k;
    samples += opus_packet_samples(tags, k, abort);
  }
  return {furthest, samples >= opus_pre_roll_samples};
}
std::uint32_t opus_reach(const codec_setup&) {
  // Two packets more: the target's own, and the last that may reach past the need.
  return opus_pre_roll_samples / 48 + 2 * opus_longest_packet_ms;
}

// The frames AAC needs before the target's, fed as payloads (a sequence header is none).
std::uint32_t aac_frames(const codec_setup& setup) {
  // Explicit SBR and PS: the SBR decoder's QMF banks, its envelopes coded as differences from
  // the frame before and PS's delay lines carry one frame of their own, on top of the core's
  // overlap. Not measured here: no HE-AAC encoder is at hand.
  if (setup.aac_object_type == aac_object_sbr || setup.aac_object_type == aac_object_ps) return 2;
  // LC: the target's frame overlaps half of the frame before it, and nothing else is kept;
  // fed from there, a stream without noise substitution decodes exactly. Main's prediction
  // and LTP's history of output reach back over the whole stream and no bounded pre-roll
  // rebuilds them: against the whole decode, 2 to 30 frames came no closer than one.
  return 1;
}

pre_roll aac_tags(const codec_setup& setup, earlier_tags& tags, abort_callback& abort) {
  return payloads_back(aac_frames(setup), tags, abort);
}
std::uint32_t aac_reach(const codec_setup& setup) {
  // One frame more than the rule counts, for a sequence header among them.
  return frames_ms(aac_frames(setup) + 1, aac_frame_samples, setup.codec_rate);
}

pre_roll mp3_tags(const codec_setup&, earlier_tags& tags, abort_callback& abort) {
  return mp3_pre_roll_tags(tags, abort);
}
std::uint32_t mp3_reach(const codec_setup& setup) {
  // As many frames as the walk keeps: at 8 kb/s the reservoir's 255 bytes reach back over
  // dozens of frames of a few bytes each.
  const std::uint32_t samples_per_frame = setup.codec_rate >= 32000 ? 1152 : 576;
  return frames_ms(max_pre_roll_tags, samples_per_frame, setup.codec_rate);
}

// Each played codec's rule; a codec added to the family gets its own row.
struct codec_pre_roll {
  codec_family family;
  pre_roll (*tags)(const codec_setup&, earlier_tags&, abort_callback&);
  std::uint32_t (*reach_ms)(const codec_setup&);
};

constexpr codec_pre_roll rules[] = {
    {codec_family::pcm, pcm_tags, pcm_reach},
    {codec_family::mp3, mp3_tags, mp3_reach},
    {codec_family::aac, aac_tags, aac_reach},
    {codec_family::adpcm, pcm_tags, pcm_reach},
    {codec_family::nellymoser, overlap_tags, nellymoser_reach},
    {codec_family::alaw, pcm_tags, pcm_reach},
    {codec_family::mulaw, pcm_tags, pcm_reach},
    {codec_family::speex, speex_tags, speex_reach},
    {codec_family::opus, opus_tags, opus_reach},
    {codec_family::flac, pcm_tags, pcm_reach},
    {codec_family::ac3, overlap_tags, ac3_reach},
    {codec_family::eac3, overlap_tags, ac3_reach},
};

const codec_pre_roll* rule_for(const codec_setup& setup) {
  for (const codec_pre_roll& r : rules)
    if (r.family == setup.family) return &r;
  return nullptr;
}

}  // namespace

pre_roll pre_roll_tags(const codec_setup& setup, earlier_tags& tags, abort_callback& abort) {
  const codec_pre_roll* rule = rule_for(setup);
  if (!rule || !setup.played) return {};
  pre_roll p = rule->tags(setup, tags, abort);
  if (p.tags > tags.count()) p.tags = tags.count();
  return p;
}

std::uint32_t pre_roll_reach_ms(const codec_setup& setup) {
  const codec_pre_roll* rule = rule_for(setup);
  return rule && setup.played ? rule->reach_ms(setup) : 0;
}

}  // namespace ostrandel

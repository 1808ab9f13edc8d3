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

// As the packet reader has it: a tag of the audio header byte alone holds no payload.
bool any_fed(earlier_tags& tags, std::uint32_t k, abort_callback& abort) {
  return tags.data_size(k, abort) > 1;
}

// PCM: every sample stands alone, and tags are cut at the sample.
pre_roll pcm_tags(const codec_setup&, earlier_tags&, abort_callback&) {
  return {};
}
std::uint32_t pcm_reach(const codec_setup&) {
  return 0;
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

// The audio header byte and AACPacketType: a sequence header is not fed.
bool aac_fed(earlier_tags& tags, std::uint32_t k, abort_callback& abort) {
  std::uint8_t b[aac_header_bytes];
  return tags.data_size(k, abort) > aac_header_bytes &&
         tags.read(k, b, sizeof b, abort) == sizeof b && b[1] != aac_packet_sequence_header;
}

pre_roll aac_tags(const codec_setup& setup, earlier_tags& tags, abort_callback& abort) {
  std::uint32_t frames = aac_frames(setup), furthest = 0;
  for (std::uint32_t k = 1; k <= tags.count() && frames > 0; ++k) {
    if (!aac_fed(tags, k, abort)) continue;
    furthest = k;
    --frames;
  }
  return {furthest, frames == 0};
}
std::uint32_t aac_reach(const codec_setup& setup) {
  // One frame more than the rule counts, for a sequence header among them.
  return frames_ms(aac_frames(setup) + 1, aac_frame_samples, setup.codec_rate);
}

// Data that starts with a frame sync.
bool mp3_fed(earlier_tags& tags, std::uint32_t k, abort_callback& abort) {
  std::uint8_t b[3];
  const std::uint32_t size = tags.data_size(k, abort);
  return size > 1 && tags.read(k, b, sizeof b, abort) == sizeof b && starts_with_mpeg_sync(b, size);
}

pre_roll mp3_tags(const codec_setup& setup, earlier_tags& tags, abort_callback& abort) {
  return mp3_pre_roll_tags(tags, setup.ex_header(), abort);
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
  bool (*fed)(earlier_tags&, std::uint32_t k, abort_callback&);
  pre_roll (*tags)(const codec_setup&, earlier_tags&, abort_callback&);
  std::uint32_t (*reach_ms)(const codec_setup&);
};

constexpr codec_pre_roll rules[] = {
    {codec_family::pcm, any_fed, pcm_tags, pcm_reach},
    {codec_family::mp3, mp3_fed, mp3_tags, mp3_reach},
    {codec_family::aac, aac_fed, aac_tags, aac_reach},
};

const codec_pre_roll* rule_for(const codec_setup& setup) {
  for (const codec_pre_roll& r : rules)
    if (r.family == setup.family) return &r;
  return nullptr;
}

}  // namespace

bool pre_roll_fed(const codec_setup& setup, earlier_tags& tags, std::uint32_t k,
                  abort_callback& abort) {
  // An Enhanced FLV track's coded frames are handed on whatever their first bytes: the tags
  // say what is (a track's frames show as data behind an audio header).
  if (setup.ex_header()) return tags.data_size(k, abort) > 0;
  const codec_pre_roll* rule = rule_for(setup);
  return rule ? rule->fed(tags, k, abort) : any_fed(tags, k, abort);
}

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

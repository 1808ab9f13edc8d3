// The component's pre-roll rules measured against the whole decode, frame by frame, on files
// ffmpeg makes: fed from the tag the rule names, a fresh decoder gives the target frame's
// samples as the whole decode does; fed from one payload later, it does not.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "component/pre_roll.h"
#include "demux/stream_description.h"
#include "player/audio_block.h"
#include "player/playback_decoders.h"
#include "tests/player/decoder_fixture.h"
#include "tests/support/flv_surgery.h"
#include "tests/support/reference_tools.h"

namespace ostrandel {
namespace {

abort_callback_none no_abort;
using floats = std::vector<float>;
using testing::bytes;

// A tone and pink noise, six seconds: frames of every size and a bit reservoir that is used.
std::string tone_and_noise(bool stereo) {
  const std::string inputs =
      "-f lavfi -i sine=frequency=440:duration=6 -f lavfi -i anoisesrc=d=6:c=pink:a=0.2:seed=1";
  return inputs + " -filter_complex [0:a][1:a]" + (stereo ? "amerge" : "amix") +
         "=inputs=2[a] -map [a]";
}
const std::string tone = "-f lavfi -i sine=frequency=440:duration=6";

struct rule_case {
  const char* name;
  std::string arguments;
  codec_family family;
  std::uint32_t object_type;  // AAC
  const char* codec;
  std::uint32_t rate;
  std::uint32_t channels;
  // Exact from the rule's start on, and not from one payload later; otherwise the largest
  // difference allowed from the rule's start.
  bool exact;
  float bar = 0;
};

void PrintTo(const rule_case& c, std::ostream* out) {
  *out << c.name;
}

std::vector<rule_case> cases() {
  const codec_family mp3 = codec_family::mp3, aac = codec_family::aac;
  return {
      {"mp3_cbr_128k", tone_and_noise(true) + " -c:a libmp3lame -ar 44100 -b:a 128k", mp3, 0,
       "ostrandel:mp3", 44100, 2, true},
      {"mp3_vbr", tone_and_noise(true) + " -c:a libmp3lame -ar 44100 -q:a 2", mp3, 0,
       "ostrandel:mp3", 44100, 2, true},
      {"mp3_32k_at_22k", tone_and_noise(false) + " -c:a libmp3lame -ar 22050 -b:a 32k", mp3, 0,
       "ostrandel:mp3", 22050, 1, true},
      {"mp3_96k_at_48k", tone_and_noise(true) + " -c:a libmp3lame -ar 48000 -b:a 96k", mp3, 0,
       "ostrandel:mp3", 48000, 2, true},
      {"mp3_8k_at_11k", tone_and_noise(false) + " -c:a libmp3lame -ar 11025 -b:a 8k", mp3, 0,
       "ostrandel:mp3", 11025, 1, true},
      {"aac_lc_no_noise_substitution", tone_and_noise(true) + " -c:a aac -aac_pns 0 -ar 44100", aac,
       2, "ostrandel:aac-lc", 44100, 2, true},
      // The noise bands come from the decoder's own generator, which a reset restarts; Main's
      // prediction and LTP's history reach back over the whole stream. The largest
      // differences seen, 5e-4 to 7e-4, are at the last frame, where the tone stops; elsewhere
      // they stay below 2.5e-4.
      {"aac_lc_noise_substitution", tone + " -c:a aac -ar 44100", aac, 2, "ostrandel:aac-lc", 44100,
       1, false, 1e-3f},
      {"aac_main", tone + " -c:a aac -profile:a aac_main -ar 44100", aac, 1, "ostrandel:aac-main",
       44100, 1, false, 1e-3f},
      {"aac_ltp", tone + " -c:a aac -strict -2 -profile:a aac_ltp -ar 44100", aac, 4,
       "ostrandel:aac-ltp", 44100, 1, false, 1e-3f},
  };
}

// The file's audio tags, their data whole, and which of them are payloads.
struct audio_tags {
  std::vector<bytes> data;
  std::vector<bool> payload;

  bytes payload_of(std::size_t t, codec_family family) const {
    const std::size_t skip = family == codec_family::aac ? 2 : 1;
    return bytes(data[t].begin() + static_cast<long>(skip), data[t].end());
  }
};

audio_tags tags_of(const std::string& path, codec_family family) {
  audio_tags t;
  for (const testing::flv_record& r : testing::split_flv(testing::read_file(path)).records) {
    if (r.type != tag_type_audio) continue;
    t.data.push_back(r.data);
    t.payload.push_back(family == codec_family::aac ? r.data.size() > 2 && r.data[1] == 1
                                                    : r.data.size() > 1);
  }
  return t;
}

// The tags before tag `target`, as the walk offers them to the rule.
class tags_before final : public earlier_tags {
 public:
  tags_before(const audio_tags& tags, std::size_t target) : tags_(tags), target_(target) {}
  std::uint32_t count() const noexcept override { return static_cast<std::uint32_t>(target_); }
  std::uint32_t data_size(std::uint32_t k, abort_callback&) override {
    return static_cast<std::uint32_t>(tags_.data[target_ - k].size());
  }
  std::uint32_t read(std::uint32_t k, std::uint8_t* buffer, std::uint32_t size,
                     abort_callback&) override {
    const bytes& d = tags_.data[target_ - k];
    const auto n = std::min<std::uint32_t>(size, static_cast<std::uint32_t>(d.size()));
    if (n) std::memcpy(buffer, d.data(), n);
    return n;
  }

 private:
  const audio_tags& tags_;
  std::size_t target_;
};

service_ptr<packet_decoder> decoder_for(const rule_case& c) {
  const decoder_setup s = testing::setup_record(c.codec, c.rate, c.channels, 44100);
  for (auto& entry : playback_decoder_entries())
    if (entry->accepts_setup(flv_decoder_owner, 0, &s, sizeof s))
      return testing::instantiate(*entry, s);
  throw std::runtime_error(std::string("no entry for ") + c.codec);
}

// What a fresh decoder gives for tag `target` when fed the payloads of tags `from` to it.
floats decoded_from(packet_decoder& d, const audio_tags& tags, const rule_case& c, std::size_t from,
                    std::size_t target) {
  d.reset();
  audio_block block;
  for (std::size_t t = from; t <= target; ++t) {
    if (!tags.payload[t]) continue;
    const bytes p = tags.payload_of(t, c.family);
    d.decode(p.data(), p.size(), block, no_abort);
  }
  return floats(block.samples(), block.samples() + block.sample_count() * block.channel_count());
}

float largest_difference(const floats& a, const floats& b) {
  if (a.size() != b.size()) return INFINITY;
  float largest = 0;
  for (std::size_t i = 0; i < a.size(); ++i)
    largest = std::max(largest, std::fabs(a[i] - b[i]));
  return largest;
}

class ffmpeg_pre_roll : public ::testing::TestWithParam<rule_case> {
 protected:
  void SetUp() override {
    if (playback_decoder_entries().size() < 3) GTEST_SKIP() << "built without libavcodec";
  }
};

TEST_P(ffmpeg_pre_roll, the_rule_starts_where_the_decoder_first_gives_the_whole_decodes_samples) {
  const rule_case& c = GetParam();
  const std::string path =
      testing::make_with_ffmpeg(std::string("pre_roll_") + c.name + ".flv", c.arguments);
  const audio_tags tags = tags_of(path, c.family);
  stream_description stream;
  stream.setup.played = true;
  stream.setup.family = c.family;
  stream.setup.aac_object_type = c.object_type;
  stream.setup.codec_rate = c.rate;

  auto d = decoder_for(c);
  std::vector<floats> whole(tags.data.size());
  audio_block block;
  for (std::size_t t = 0; t < tags.data.size(); ++t) {
    if (!tags.payload[t]) continue;
    const bytes p = tags.payload_of(t, c.family);
    d->decode(p.data(), p.size(), block, no_abort);
    whole[t].assign(block.samples(),
                    block.samples() + block.sample_count() * block.channel_count());
  }
  ASSERT_GT(tags.data.size(), 100u);

  std::size_t frames = 0, longest = 0;
  float largest = 0, largest_without = 0;
  for (std::size_t t = 0; t < tags.data.size(); ++t) {
    if (!tags.payload[t]) continue;
    SCOPED_TRACE(::testing::Message() << "tag " << t);
    tags_before before(tags, t);
    const std::uint32_t k = pre_roll_tags(stream.setup, before, no_abort).tags;
    ASSERT_LE(k, t);
    longest = std::max<std::size_t>(longest, k);
    ++frames;
    const float d_rule = largest_difference(decoded_from(*d, tags, c, t - k, t), whole[t]);
    largest = std::max(largest, d_rule);
    if (c.exact) {
      EXPECT_EQ(d_rule, 0.0f) << "from " << k << " tags back";
      if (k > 0 && tags.payload[t - k]) {
        // One payload less.
        EXPECT_GT(largest_difference(decoded_from(*d, tags, c, t - k + 1, t), whole[t]), 0.0f)
            << "also exact from " << k - 1 << " tags back";
      }
    } else {
      EXPECT_LE(d_rule, c.bar) << "from " << k << " tags back";
      largest_without =
          std::max(largest_without, largest_difference(decoded_from(*d, tags, c, t, t), whole[t]));
    }
  }
  RecordProperty("frames", static_cast<int>(frames));
  RecordProperty("longest_pre_roll_tags", static_cast<int>(longest));
  RecordProperty("largest_difference", std::to_string(largest));
  // Without pre-roll the first frame lacks its overlap: far from the whole decode.
  if (!c.exact) {
    EXPECT_GT(largest_without, 100 * largest);
  }
}

INSTANTIATE_TEST_SUITE_P(files, ffmpeg_pre_roll, ::testing::ValuesIn(cases()),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace ostrandel

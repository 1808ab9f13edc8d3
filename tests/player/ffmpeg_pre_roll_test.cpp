// The component's pre-roll rules measured against the whole decode, frame by frame, on files
// ffmpeg makes: fed from the tag the rule names, a fresh decoder gives the target frame's
// samples as the whole decode does; fed from one payload later, it does not. Where no pre-roll
// gives them exactly, the rule's comes within a bar.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string_view>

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
std::string tone_and_noise(bool stereo, int seconds = 6) {
  const std::string d = std::to_string(seconds);
  const std::string inputs = "-f lavfi -i sine=frequency=440:duration=" + d +
                             " -f lavfi -i anoisesrc=d=" + d + ":c=pink:a=0.2:seed=1";
  return inputs + " -filter_complex [0:a][1:a]" + (stereo ? "amerge" : "amix") +
         "=inputs=2[a] -map [a]";
}
const std::string tone = "-f lavfi -i sine=frequency=440:duration=6";
// A tone a channel of 5.1.
std::string six_tones(int seconds) {
  return "-f lavfi -i 'aevalsrc=0.5*sin(2*PI*t*330)|0.5*sin(2*PI*t*440)|0.5*sin(2*PI*t*550)"
         "|0.5*sin(2*PI*t*110)|0.5*sin(2*PI*t*660)|0.5*sin(2*PI*t*770):c=5.1:s=48000:d=" +
         std::to_string(seconds) + "'";
}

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
  // Where ffmpeg writes the stream: an FLV file's tags as they are, another container's packets
  // behind one header byte, as an Enhanced FLV track's coded frames are shown to the rules.
  const char* container = "flv";
  bool configured = false;  // the stream's extradata is the record's private data
  // An exact row's rule is the least that is: one payload less is not, at every frame.
  bool least = true;
};

void PrintTo(const rule_case& c, std::ostream* out) {
  *out << c.name;
}

std::vector<rule_case> cases() {
  const codec_family mp3 = codec_family::mp3, aac = codec_family::aac, adpcm = codec_family::adpcm,
                     nellymoser = codec_family::nellymoser, speex = codec_family::speex,
                     opus = codec_family::opus;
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
      {"adpcm_11k", tone_and_noise(false, 40) + " -c:a adpcm_swf -ar 11025", adpcm, 0,
       "ostrandel:adpcm", 11025, 1, true},
      {"adpcm_stereo_44k", tone_and_noise(true, 12) + " -c:a adpcm_swf -ar 44100", adpcm, 0,
       "ostrandel:adpcm", 44100, 2, true},
      {"alaw", tone_and_noise(false) + " -c:a pcm_alaw -ar 8000", codec_family::alaw, 0,
       "ostrandel:alaw", 8000, 1, true},
      {"mulaw", tone_and_noise(false) + " -c:a pcm_mulaw -ar 8000", codec_family::mulaw, 0,
       "ostrandel:mulaw", 8000, 1, true},
      {"flac", tone_and_noise(true, 12) + " -c:a flac -ar 44100", codec_family::flac, 0, "A_FLAC",
       44100, 2, true, 0, "nut", true},
      // Bands coded with no bits are filled from the decoder's noise generator, which a reset
      // restarts; on pink noise the differences reach 4e-3.
      {"nellymoser_8k", tone + " -c:a nellymoser -ar 8000", nellymoser, 0, "ostrandel:nellymoser",
       8000, 1, false, 1.5e-3f},
      {"nellymoser_22k", tone + " -c:a nellymoser -ar 22050", nellymoser, 0, "ostrandel:nellymoser",
       22050, 1, false, 1.5e-3f},
      // The dither of mantissas coded with no bits, likewise; 0.034 on pink noise.
      {"ac3", tone + " -c:a ac3 -ar 48000", codec_family::ac3, 0, "A_AC3", 48000, 1, false, 5e-4f,
       "nut"},
      {"ac3_5_1", six_tones(6) + " -c:a ac3", codec_family::ac3, 0, "A_AC3", 48000, 6, false, 5e-4f,
       "nut"},
      {"eac3", tone + " -c:a eac3 -ar 44100", codec_family::eac3, 0, "A_EAC3", 44100, 1, false,
       5e-4f, "mkv"},
      // Exact once the predictors' memory has died away, which on pink noise takes fewer
      // packets than the rule's (76 at the most); on a held tone it never quite does.
      {"speex", tone_and_noise(false) + " -c:a libspeex -ar 16000", speex, 0, "ostrandel:speex",
       16000, 1, true, 0, "flv", false, false},
      {"speex_tone", tone + " -c:a libspeex -ar 16000", speex, 0, "ostrandel:speex", 16000, 1,
       false, 1e-5f},
      // Exact once the predicted energies have settled: from 720 ms of packets (680 with 10 ms
      // frames); the rule's 800 ms errs long.
      {"opus", tone_and_noise(true) + " -c:a libopus", opus, 0, "A_OPUS", 48000, 2, true, 0, "nut",
       true, false},
      {"opus_10ms", tone + " -c:a libopus -frame_duration 10", opus, 0, "A_OPUS", 48000, 1, true, 0,
       "nut", true, false},
      {"opus_silk", tone_and_noise(false) + " -c:a libopus -application voip -b:a 12k", opus, 0,
       "A_OPUS", 48000, 1, true, 0, "nut", true, false},
      // Coupled streams: from 36 packets on the decode stays within 1.2e-7 of the whole decode,
      // and 100 came no closer.
      {"opus_5_1", six_tones(8) + " -c:a libopus", opus, 0, "A_OPUS", 48000, 6, false, 5e-7f, "nut",
       true},
      {"opus_60ms", tone_and_noise(false, 8) + " -c:a libopus -frame_duration 60", opus, 0,
       "A_OPUS", 48000, 1, true, 0, "nut", true, false},
  };
}

// The file's audio tags, their data whole, which of them are payloads, and their times in
// whole milliseconds, as FLV tags give them.
struct audio_tags {
  std::vector<bytes> data;
  std::vector<bool> payload;
  std::vector<double> ms;

  bytes payload_of(std::size_t t, codec_family family) const {
    const std::size_t skip = family == codec_family::aac ? 2 : 1;
    return bytes(data[t].begin() + static_cast<long>(skip), data[t].end());
  }
};

audio_tags tags_of(const std::string& path, codec_family family, const char* container) {
  audio_tags t;
  if (std::string_view(container) != "flv") {
    for (const bytes& p : testing::ffprobe_audio_payloads(path)) {
      bytes d{0};
      d.insert(d.end(), p.begin(), p.end());
      t.data.push_back(std::move(d));
      t.payload.push_back(!p.empty());
    }
    for (const std::int64_t ms : testing::ffprobe_audio_pts_ms(path))
      t.ms.push_back(static_cast<double>(ms));
    if (t.ms.size() != t.data.size()) throw std::runtime_error("packets without times in " + path);
    return t;
  }
  for (const testing::flv_record& r : testing::split_flv(testing::read_file(path)).records) {
    if (r.type != tag_type_audio) continue;
    t.data.push_back(r.data);
    t.ms.push_back(r.timestamp);
    t.payload.push_back(family == codec_family::aac ? r.data.size() > 2 && r.data[1] == 1
                                                    : r.data.size() > 1);
  }
  return t;
}

// The tags before tag `target`, as the walk offers them to the rule: their payloads and times.
class tags_before final : public earlier_tags {
 public:
  tags_before(const audio_tags& tags, codec_family family, std::size_t target)
      : tags_(tags), family_(family), target_(target) {}
  std::uint32_t count() const noexcept override { return static_cast<std::uint32_t>(target_); }
  std::uint32_t payload_size(std::uint32_t k, abort_callback&) override {
    return static_cast<std::uint32_t>(payload(k).size());
  }
  std::uint32_t read(std::uint32_t k, std::uint8_t* buffer, std::uint32_t size,
                     abort_callback&) override {
    const bytes p = payload(k);
    const auto n = std::min<std::uint32_t>(size, static_cast<std::uint32_t>(p.size()));
    if (n) std::memcpy(buffer, p.data(), n);
    return n;
  }
  double time_ms(std::uint32_t k, abort_callback&) override { return tags_.ms[target_ - k]; }

 private:
  bytes payload(std::uint32_t k) const {
    const std::size_t t = target_ - k;
    return tags_.payload[t] ? tags_.payload_of(t, family_) : bytes{};
  }
  const audio_tags& tags_;
  codec_family family_;
  std::size_t target_;
};

service_ptr<packet_decoder> decoder_for(const rule_case& c, const bytes& private_data) {
  const decoder_setup s = testing::with_private_data(
      testing::setup_record(c.codec, c.rate, c.channels, 44100), private_data);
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
      testing::make_with_ffmpeg(std::string("pre_roll_") + c.name + "." + c.container, c.arguments);
  const audio_tags tags = tags_of(path, c.family, c.container);
  const bytes extradata = c.configured ? testing::ffprobe_audio_extradata(path) : bytes{};
  stream_description stream;
  stream.setup.played = true;
  stream.setup.family = c.family;
  stream.setup.aac_object_type = c.object_type;
  stream.setup.codec_rate = c.rate;

  auto d = decoder_for(c, extradata);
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
    tags_before before(tags, c.family, t);
    const std::uint32_t k = pre_roll_tags(stream.setup, before, no_abort).tags;
    ASSERT_LE(k, t);
    longest = std::max<std::size_t>(longest, k);
    ++frames;
    const float d_rule = largest_difference(decoded_from(*d, tags, c, t - k, t), whole[t]);
    largest = std::max(largest, d_rule);
    if (c.exact) {
      EXPECT_EQ(d_rule, 0.0f) << "from " << k << " tags back";
      if (c.least && k > 0 && tags.payload[t - k]) {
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

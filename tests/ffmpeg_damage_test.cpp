// Real files, damaged at test time as downloads, disks and recorders damage them: a zero-filled
// hole, a corrupted tag header, two files joined byte for byte, two sessions glued with
// timestamps restarting, timestamps wrapping at 2^24 ms, PreviousTagSize wrong everywhere.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <stdexcept>
#include <tuple>

#include "demux/audio_packet.h"
#include "demux/seek.h"
#include "demux/tag_reader.h"
#include "player/crc32.h"
#include "tests/support/flv_surgery.h"
#include "tests/support/opening_fixture.h"
#include "tests/support/reference_tools.h"

namespace ostrandel::testing {
namespace {

using crcs = std::vector<std::uint32_t>;

bytes made(const std::string& name, int frequency, bool video = true) {
  return read_file(make_with_ffmpeg(
      name, "-f lavfi -i sine=frequency=" + std::to_string(frequency) + ":duration=8" +
                (video ? " -f lavfi -i testsrc=size=160x120:rate=15:duration=8 -c:v flv1" : "") +
                " -c:a libmp3lame -ar 44100"));
}

// Enhanced FLV Opus: libopus's packets as ffmpeg writes them, each in an ExHeader tag of its
// own after the SequenceStart of its OpusHead.
bytes enhanced_opus() {
  const std::string nut = make_with_ffmpeg(
      "damage_opus.nut", "-f lavfi -i sine=frequency=440:duration=8 -c:a libopus -ac 2");
  const std::vector<bytes> packets = ffprobe_audio_payloads(nut);
  const std::vector<std::int64_t> pts = ffprobe_audio_pts_ms(nut);
  flv_builder f;
  f.header();
  f.audio(0, bytes{0x90} + text("Opus") + ffprobe_audio_extradata(nut));
  for (std::size_t i = 0; i < packets.size() && i < pts.size(); ++i)
    f.audio(static_cast<std::uint32_t>(std::max<std::int64_t>(0, pts[i])),
            bytes{0x91} + text("Opus") + packets[i]);
  return f.trailer().data();
}

// The file with one tag's DataSize grown by one flipped bit, the highest that leaves it inside
// the file: the tag, a third of the way in, then seems to hold up to half of what follows it.
// Its index among the audio tags goes to `which`.
bytes swollen(const bytes& file, const flv_parts& parts, std::size_t& which) {
  std::size_t audio = 0, seen = 0;
  for (const auto& r : parts.records)
    audio += r.type == tag_type_audio;
  for (const auto& r : parts.records) {
    if (r.type != tag_type_audio || seen++ != audio / 3) continue;
    which = seen - 1;
    const std::uint64_t room = file.size() - (r.start + 15);
    const auto size = static_cast<std::uint32_t>(r.data.size());
    for (int bit = 23; bit >= 12; --bit) {
      const std::uint32_t grown = size | std::uint32_t{1} << bit;
      if (grown == size || grown > room / 2) continue;
      bytes out = file;
      out[r.start + 5] = static_cast<std::uint8_t>(grown >> 16);
      out[r.start + 6] = static_cast<std::uint8_t>(grown >> 8);
      return out;
    }
  }
  throw std::runtime_error("no audio tag to damage");
}

// One instance over the bytes, opened as the player opens a decoder.
struct instance {
  host_with_decoder host;
  service_ptr<memory_file> file;
  opened_input d;
  abort_callback_none abort;

  explicit instance(const bytes& b) : file(memory_file::make(b)) {
    open_on(d, *file);
    d.reader.rewind_to_first_tag(abort);
  }
  // The CRC-32 of the next payload; 0 at the end.
  std::uint32_t next() {
    const std::uint8_t* data;
    std::uint32_t size;
    return next_audio_packet(d, data, size, abort) ? crc32(data, size) : 0;
  }
  crcs play() {
    crcs out;
    while (std::uint32_t c = next())
      out.push_back(c);
    return out;
  }
  std::uint32_t seek(double seconds) {
    seek_demuxer(d, seconds, abort);
    return next();
  }
};

crcs audio_crcs(const std::vector<flv_record>& records) {
  crcs out;
  for (const auto& r : records)
    if (r.type == tag_type_audio && r.data.size() > 1)
      out.push_back(crc32(r.data.data() + 1, r.data.size() - 1));
  return out;
}

std::uint32_t last_audio_step(const std::vector<flv_record>& records) {
  std::uint32_t last = 0, step = 0;
  bool any = false;
  for (const auto& r : records) {
    if (r.type != tag_type_audio) continue;
    if (any && r.timestamp > last && r.timestamp - last <= 1000) step = r.timestamp - last;
    last = r.timestamp;
    any = true;
  }
  return step;
}

std::uint32_t last_audio_time(const std::vector<flv_record>& records) {
  std::uint32_t last = 0;
  for (const auto& r : records)
    if (r.type == tag_type_audio) last = r.timestamp;
  return last;
}

std::uint32_t first_audio_time(const std::vector<flv_record>& records) {
  for (const auto& r : records)
    if (r.type == tag_type_audio) return r.timestamp;
  return 0;
}

std::vector<flv_record> shifted(std::vector<flv_record> records, std::uint32_t by) {
  for (auto& r : records)
    r.timestamp += by;
  return records;
}

struct damaged_case {
  std::string what;
  bytes file;
  crcs payloads;  // what playback must give, in order
  bytes clean;    // a file whose seeks the damaged one must match
  std::vector<double> targets;
};

std::vector<damaged_case> damaged_cases() {
  const bytes a = made("damage_a.flv", 330), b = made("damage_b.flv", 550);
  const flv_parts pa = split_flv(a), pb = split_flv(b);
  const crcs payloads_a = audio_crcs(pa.records), payloads_b = audio_crcs(pb.records);
  crcs both = payloads_a;
  both.insert(both.end(), payloads_b.begin(), payloads_b.end());

  std::vector<double> grid;
  for (double t = 0; t < 16.5; t += 0.37)
    grid.push_back(t);

  std::vector<damaged_case> cases;

  // A zero-filled hole of a fifth of the file from 40 % on, as a preallocating download leaves it.
  {
    bytes hole = a;
    const std::uint64_t from = a.size() * 4 / 10, to = from + a.size() / 5;
    std::fill(hole.begin() + static_cast<long>(from), hole.begin() + static_cast<long>(to), 0);
    crcs outside;
    for (const auto& r : pa.records) {
      const std::uint64_t end = r.start + 15 + r.data.size();
      if (r.type == tag_type_audio && (end <= from || r.start >= to))
        outside.push_back(crc32(r.data.data() + 1, r.data.size() - 1));
    }
    cases.push_back({"zero-filled hole", hole, outside, a, grid});
  }
  // One tag header turned to nonsense, in the middle.
  {
    bytes corrupt = a;
    std::size_t audio_seen = 0, which = 0;
    for (std::size_t i = 0; i < pa.records.size(); ++i)
      if (pa.records[i].type == tag_type_audio && ++audio_seen == payloads_a.size() / 2) which = i;
    // Type and size both garbage: the size would carry the reader past the end.
    const std::uint64_t at = pa.records[which].start;
    corrupt[at + 4] = 0x4F;
    corrupt[at + 5] = 0x7F;
    corrupt[at + 6] = 0x12;
    crcs expected = payloads_a;
    expected.erase(expected.begin() + static_cast<long>(payloads_a.size() / 2 - 1));
    cases.push_back({"corrupted tag header", corrupt, expected, a, grid});
  }
  // Sessions one after the other: the second's time goes on from the first's.
  const std::uint32_t continued =
      last_audio_time(pa.records) + last_audio_step(pa.records) - first_audio_time(pb.records);
  std::vector<flv_record> continuous = pa.records, b_later = shifted(pb.records, continued);
  continuous.insert(continuous.end(), b_later.begin(), b_later.end());
  const bytes clean_join = join_flv(pa.header, continuous);
  cases.push_back({"two files joined byte for byte", a + b, both, clean_join, grid});
  {
    std::vector<flv_record> glued = pa.records;
    glued.insert(glued.end(), pb.records.begin(), pb.records.end());
    cases.push_back({"two sessions glued, timestamps restarting", join_flv(pa.header, glued), both,
                     clean_join, grid});
  }
  // Timestamps that wrap at 2^24 ms three seconds in, the extended byte dropped.
  {
    const std::uint32_t late = (1u << 24) - 3000;
    const std::vector<flv_record> records = shifted(pa.records, late);
    std::vector<double> at_tags;  // exactly on tags, so a millisecond of rounding cannot matter
    for (const auto& r : pa.records)
      if (r.type == tag_type_audio && at_tags.size() < 400) at_tags.push_back(r.timestamp / 1000.0);
    std::vector<double> targets;
    for (std::size_t i = 0; i < at_tags.size(); i += 9)
      targets.push_back(at_tags[i]);
    cases.push_back({"timestamps wrapping at 2^24 ms", join_flv(pa.header, records, true),
                     payloads_a, join_flv(pa.header, records), targets});
  }
  // PreviousTagSize wrong in every record: it is never trusted, so nothing changes.
  {
    bytes wrong = a;
    for (const auto& r : pa.records)
      for (int i = 0; i < 4; ++i)
        wrong[r.start + static_cast<std::size_t>(i)] ^= 0xA5;
    cases.push_back({"every PreviousTagSize wrong", wrong, payloads_a, a, grid});
  }
  // One DataSize byte flipped: the tag seems to hold a long stretch of the file. Only its own
  // payload is lost.
  const bytes plain = made("damage_plain.flv", 440, false), opus = enhanced_opus();
  const flv_parts p_plain = split_flv(plain), p_opus = split_flv(opus);
  crcs opus_payloads;
  for (const auto& r : p_opus.records)
    if (r.type == tag_type_audio && r.data.size() > 5 && r.data[0] == 0x91)
      opus_payloads.push_back(crc32(r.data.data() + 5, r.data.size() - 5));
  for (const auto& [what, file, parts, payloads] :
       {std::tuple{"swollen DataSize, MP3 with video", a, pa, payloads_a},
        std::tuple{"swollen DataSize, MP3", plain, p_plain, audio_crcs(p_plain.records)},
        std::tuple{"swollen DataSize, Enhanced FLV Opus", opus, p_opus, opus_payloads}}) {
    std::size_t which = 0;
    const bytes damaged = swollen(file, parts, which);
    crcs expected = payloads;
    // Opus's first audio tag is its SequenceStart, which has no payload.
    const std::size_t first_payload = payloads.size() < audio_crcs(parts.records).size() ? 1 : 0;
    expected.erase(expected.begin() + static_cast<long>(which - first_payload));
    cases.push_back({what, damaged, expected, file, grid});
  }
  return cases;
}

TEST(ffmpeg_damage, every_payload_outside_the_damage_comes_out_in_order) {
  for (const auto& c : damaged_cases()) {
    SCOPED_TRACE(c.what);
    instance i(c.file);
    EXPECT_EQ(i.play(), c.payloads);
  }
}

TEST(ffmpeg_damage, seeks_land_where_they_land_on_the_clean_file) {
  for (const auto& c : damaged_cases()) {
    SCOPED_TRACE(c.what);
    const std::set<std::uint32_t> present(c.payloads.begin(), c.payloads.end());
    int compared = 0;
    for (double t : c.targets) {
      instance clean(c.clean), damaged(c.file);
      const std::uint32_t expected = clean.seek(t);
      if (!present.count(expected)) continue;  // the clean landing is in the damaged stretch
      EXPECT_EQ(damaged.seek(t), expected) << "seek to " << t;
      ++compared;
    }
    EXPECT_GT(compared, static_cast<int>(c.targets.size()) / 2);
  }
}

TEST(ffmpeg_damage, a_seek_does_not_depend_on_history) {
  for (const auto& c : damaged_cases()) {
    SCOPED_TRACE(c.what);
    instance played(c.file), sought(c.file);
    played.play();
    for (double t : c.targets) {
      instance fresh(c.file);
      const std::uint32_t first = fresh.seek(t);
      EXPECT_EQ(played.seek(t), first) << "after a full play, seek to " << t;
      sought.seek(16.0 - t);
      EXPECT_EQ(sought.seek(t), first) << "after another seek, seek to " << t;
    }
  }
}

}  // namespace
}  // namespace ostrandel::testing

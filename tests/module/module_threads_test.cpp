// Instances are created, shared and released from several threads at once; every one frees
// what it owns. Run under ThreadSanitizer by the test command.
#include <gtest/gtest.h>

#include <thread>

#include "tests/module/module_fixture.h"

namespace ostrandel::testing {
namespace {

// A format no decoder plays (SoundFormat 13, 22.05 kHz): no decoder lookup, so the shared
// scripted decoder is never touched.
bytes unplayed_file() {
  flv_builder f;
  f.header().script(amf::script(amf::ecma({amf::prop("duration", amf::number(1))})));
  for (std::uint32_t i = 0; i < 3; ++i)
    f.audio(64 * i, bytes(50, 0xDA));
  return f.data();
}

TEST(module_threads, handles_taken_and_released_from_many_threads) {
  module_fixture m;
  auto shared_file = memory_file::make(unplayed_file());
  service_ptr<input_decoder> shared;
  m.module.entry().open_decoder(shared, shared_file.get(), "mem:shared.flv", m.abort);
  ASSERT_EQ(shared_file->references(), 2);

  constexpr int threads = 8;
  std::vector<service_ptr<memory_file>> own_files;
  for (int t = 0; t < threads; ++t)
    own_files.push_back(memory_file::make(unplayed_file()));

  std::vector<std::thread> workers;
  for (int t = 0; t < threads; ++t) {
    workers.emplace_back([&, t] {
      abort_callback_none abort;
      for (int i = 0; i < 2000; ++i) {
        service_ptr<input_decoder> copy = shared;  // add reference
        service_ptr<input_info_reader> as_reader;
        service_query_as(copy.get(), as_reader);
      }
      for (int i = 0; i < 50; ++i) {
        service_ptr<input_info_reader> r;
        m.module.entry().open_info_reader(r, own_files[t].get(), "mem:own.flv", abort);
        recording_track_info info;
        r->fill_track_info(0, info, abort);
        if (info.tech["samplerate"] != "22050") std::abort();
      }
    });
  }
  for (auto& w : workers)
    w.join();

  for (auto& f : own_files)
    EXPECT_EQ(f->references(), 1);
  EXPECT_EQ(shared_file->references(), 2);
  EXPECT_EQ(shared->service_add_ref(), 2);
  EXPECT_EQ(shared->service_release(), 1);
  shared.release();  // the last reference destroys the instance, which lets the file go
  EXPECT_EQ(shared_file->references(), 1);
}

}  // namespace
}  // namespace ostrandel::testing

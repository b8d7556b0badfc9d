// The record walk over crafted archives: what each record does, and how each
// broken record ends the run.
#include <gtest/gtest.h>

#include "extract/run_state.h"
#include "tests/support/engine_harness.h"

namespace {

TEST(RecordWalk, EmptyArchiveCompletesWithNoFiles) {
    EngineHarness h;
    h.UseArchive(MakeZip({}));
    RunOutcome r = h.Run();
    EXPECT_EQ(r.result, 0);
    EXPECT_EQ(r.filesUnzipped, 0u);
    EXPECT_TRUE(r.messages.empty());
}

TEST(RecordWalk, StoredFilesAndFoldersLandUnderTheDestination) {
    EngineHarness h;
    h.UseArchive(MakeZip({{"docs/", {}}, {"docs/a.txt", BytesOf("hello")}, {"b.txt", {}}}));
    RunOutcome r = h.Run();
    ASSERT_EQ(r.result, 0) << (r.messages.empty() ? "" : r.messages[0]);
    EXPECT_EQ(r.filesUnzipped, 2u);
    EXPECT_EQ(h.Read("out/docs/a.txt"), BytesOf("hello"));
    EXPECT_TRUE(h.Exists("out/b.txt"));
}

} // namespace

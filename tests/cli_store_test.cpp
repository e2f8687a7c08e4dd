// The study's store: what it refuses, the lock, and values read back as
// they were written (a resumed search must be told the same bits).
#include <gtest/gtest.h>

#include <sqlite3.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>

#include "cli/store.hpp"

namespace genet::cli {
namespace {

namespace fs = std::filesystem;

// Each test gets its own directory, named by process id and test name, holding the study file
// s.db.
class CliStore : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("genet_cli_store_" + std::to_string(getpid()) + "_" +
                                       ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    path_ = (dir_ / "s.db").string();
  }
  void TearDown() override { fs::remove_all(dir_); }

  // The path does not exist yet, so open_for_run gives a new store. create stores a checkpoint
  // state with an embedded NUL; the explicit length 11 keeps the bytes after it, so the state must
  // be stored as bytes, not a C string.
  Store fresh() {
    Store st = Store::open_for_run(path_);
    EXPECT_TRUE(st.is_new());
    st.create({{"variables", "[\"a\",\"b\"]"}, {"constraints", "[\"c\"]"}, {"status", "new"}},
              {0, 1, std::string("state\0bytes", 11), false, "", "", "budget"});
    return st;
  }

  fs::path dir_;
  std::string path_;
};

TEST_F(CliStore, ValuesComeBackBitForBit) {
  Store st = fresh();
  Record r;
  r.id = 1;
  r.batch = 1;
  // 0.1 + 0.2 is not 0.3 exactly, and -1e-310 is subnormal. Exact equality after reading back
  // shows no precision was lost.
  r.x = {0.1 + 0.2, -1e-310};  // a subnormal too
  r.outcome.ok = true;
  r.outcome.f = 1.0 / 3.0;
  r.outcome.g = {-0.0 + 2.0 / 7.0};
  r.outcome.exit_code = 0;
  Record failed;
  failed.id = 2;
  failed.batch = 1;
  // The smallest double above 1.0 also has to survive unchanged.
  failed.x = {std::nextafter(1.0, 2.0), 3.0};
  failed.outcome.failure = "timeout";
  failed.outcome.message = "no result";
  failed.outcome.signal = 15;
  st.record({r, failed});
  const std::vector<Record> back = st.batch_records(1);
  ASSERT_EQ(back.size(), 2u);
  EXPECT_EQ(back[0].x, r.x);
  EXPECT_EQ(back[0].outcome.f, r.outcome.f);
  EXPECT_EQ(back[0].outcome.g, r.outcome.g);
  EXPECT_TRUE(back[0].outcome.ok);
  EXPECT_EQ(back[1].x, failed.x);
  EXPECT_FALSE(back[1].outcome.ok);
  // The failed record never set f or exit_code. It reads back with f as NaN and exit_code as -1.
  EXPECT_TRUE(std::isnan(back[1].outcome.f));
  EXPECT_EQ(back[1].outcome.failure, "timeout");
  EXPECT_EQ(back[1].outcome.signal, 15);
  EXPECT_EQ(back[1].outcome.exit_code, -1);
  const Checkpoint c = st.checkpoint();
  EXPECT_EQ(c.state, std::string("state\0bytes", 11));
  EXPECT_EQ(c.next_id, 1);
  EXPECT_FALSE(c.done);
}

// While `first` is open, a second open of the same study throws StoreError naming the holder's
// process id, which here is this test's own process.
TEST_F(CliStore, AStudyHasOneRunAtATime) {
  Store first = fresh();
  try {
    Store second = Store::open_for_run(path_);
    FAIL() << "a second run was let in";
  } catch (const StoreError& e) {
    EXPECT_EQ(std::string(e.what()), path_ + ": another `genet run` (process " + std::to_string(getpid()) +
                                         ") is working on this study; wait for it to end, or stop it (Ctrl-C) and run again");
  }
}

// A text file is refused before SQLite opens it, both for reading and for a run.
TEST_F(CliStore, RefusesWhatIsNotAStudy) {
  {
    std::ofstream(path_) << "[[variables]]\n";
  }
  EXPECT_THROW(
      {
        try {
          Store::open_read(path_);
        } catch (const UsageError& e) {
          EXPECT_EQ(std::string(e.what()), path_ + ": not a study (not an SQLite file)");
          throw;
        }
      },
      UsageError);
  EXPECT_THROW(Store::open_for_run(path_), UsageError);
  fs::remove(path_);

  // A real SQLite database holding only an unrelated table is told apart from a non-SQLite file by
  // its own message.
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path_.c_str(), &db), SQLITE_OK);
  sqlite3_exec(db, "CREATE TABLE t (x)", nullptr, nullptr, nullptr);
  sqlite3_close(db);
  try {
    Store::open_for_run(path_);
    FAIL() << "accepted";
  } catch (const UsageError& e) {
    EXPECT_EQ(std::string(e.what()), path_ + ": not a study (an SQLite file of another kind)");
  }
}

TEST_F(CliStore, RefusesANewerFormat) {
  { Store st = fresh(); }
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path_.c_str(), &db), SQLITE_OK);
  sqlite3_exec(db, "PRAGMA user_version = 2", nullptr, nullptr, nullptr);
  sqlite3_close(db);
  try {
    Store::open_for_run(path_);
    FAIL() << "accepted";
  } catch (const UsageError& e) {
    EXPECT_EQ(std::string(e.what()), path_ + ": a study of a newer format (2; this genet reads 1)");
  }
}

}  // namespace
}  // namespace genet::cli

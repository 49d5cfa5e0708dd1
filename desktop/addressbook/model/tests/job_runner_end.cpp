// The address book's test programs start the job runner (the client's construction opens it,
// and so do the fixtures, for each test and after draining it). Its dispatchers and job threads
// are joined here, before the program's static objects go, so that no thread of the runner
// still uses a lock that ACE's cleanup destroys.
#include <gtest/gtest.h>

#include <ace/Time_Value.h>

#include "jobs/LongTimeTask.h"

namespace {

class JobRunnerEnd : public ::testing::Environment {
 public:
  void TearDown() override {
    ACE_Time_Value limit(10);
    EXPECT_EQ(0, LongTimeTask::instance()->shutdown(&limit)) << "job runner threads outlive the tests";
  }
};

::testing::Environment* const kJobRunnerEnd = ::testing::AddGlobalTestEnvironment(new JobRunnerEnd);

}  // namespace

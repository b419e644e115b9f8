#include <gtest/gtest.h>

#include <stdexcept>

#include "app/run.hpp"

namespace talvenor::app {
namespace {

// Start-up with the window backend linked: a context builder that fails ends the process with
// exit code 101 before the shell touches the display, whatever display there is.
TEST(StartupDeathTest, FailingContextEndsWith101BeforeAnyWindow) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const auto failing = [](AssetTable) -> Result<AppContext> { return fail("invalid semantic version `1.x`"); };
  EXPECT_EXIT(run_with(failing), ::testing::ExitedWithCode(101),
              "invalid semantic version `1.x`\nthe generated application context failed while it was being built\n");
}

// A builder that stops with an exception is a fatal stop too, not an abort.
TEST(StartupDeathTest, ContextBuilderExceptionEndsWith101) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const auto throwing = [](AssetTable) -> Result<AppContext> { throw std::runtime_error("out of memory"); };
  EXPECT_EXIT(run_with(throwing), ::testing::ExitedWithCode(101),
              "out of memory\nthe generated application context failed while it was being built\n");
  const auto throwing_other = [](AssetTable) -> Result<AppContext> { throw 7; };
  EXPECT_EXIT(run_with(throwing_other), ::testing::ExitedWithCode(101),
              "the context builder stopped with an exception that is not a std::exception\n"
              "the generated application context failed while it was being built\n");
}

TEST(StartupDeathTest, ContextBuilderRunsOnItsOwnThreadWithAnEightMebibyteStack) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const auto probing = [](AssetTable) -> Result<AppContext> {
    pthread_attr_t attributes;
    pthread_getattr_np(pthread_self(), &attributes);
    std::size_t size = 0;
    pthread_attr_getstacksize(&attributes, &size);
    pthread_attr_destroy(&attributes);
    char name[32] = {};
    pthread_getname_np(pthread_self(), name, sizeof name);
    return fail("stack " + std::to_string(size) + " on " + name);
  };
  EXPECT_EXIT(run_with(probing), ::testing::ExitedWithCode(101), "stack 8388608 on app-context\n");
}

}  // namespace
}  // namespace talvenor::app

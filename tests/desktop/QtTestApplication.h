#pragma once
// One application object for a whole test program, on the offscreen platform
// unless another was asked for. A test program registers it once:
//   AddGlobalTestEnvironment(new test::TQtTestApplication("name_tests"));
#include <QApplication>
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

namespace calvora::test {

class TQtTestApplication : public ::testing::Environment {
 public:
  explicit TQtTestApplication(std::string ProgramName) : name_(std::move(ProgramName)) {}
  void SetUp() override {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    argv_[0] = name_.data();
    app_ = std::make_unique<QApplication>(argc_, argv_);
  }
  void TearDown() override { app_.reset(); }

 private:
  std::string name_;
  // QApplication keeps references to both for its whole life.
  int argc_ = 1;
  char* argv_[2] = {nullptr, nullptr};
  std::unique_ptr<QApplication> app_;
};

}  // namespace calvora::test

// Errors a test declares it expects, by a fragment of their text: at the end
// every other error the server recorded fails the test, and so does every
// expectation that no error met.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "sim/transcript.h"

class ErrorExpectations {
 public:
  void expect(const std::string& fragment) { expected_.push_back({fragment, false}); }

  void check(const std::vector<sim::Error>& errors) {
    for (const sim::Error& e : errors) {
      bool accounted = false;
      for (auto& x : expected_) {
        if (e.text.find(x.first) != std::string::npos) accounted = x.second = true;
      }
      if (!accounted)
        ADD_FAILURE() << "unexpected " << (e.fatal ? "fatal error: " : "error: ") << e.text;
    }
    for (const auto& x : expected_) {
      if (!x.second) ADD_FAILURE() << "expected an error with: " << x.first;
    }
  }

 private:
  std::vector<std::pair<std::string, bool>> expected_;
};

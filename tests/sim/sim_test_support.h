// A fixture for tests against the simulated server: any error the server
// records fails the test unless the test said it expects it.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "sim/server.h"
#include "tests/sim/probe_control.h"
#include "tests/support/error_expectations.h"

class SimTest : public ::testing::Test {
 protected:
  // A second call ends the first server (its errors checked) before the next.
  sim::Server& makeServer(sim::Options options = {}) {
    TearDown();
    server_ = std::make_unique<sim::Server>(options);
    return *server_;
  }
  sim::Server& server() { return *server_; }

  // The test expects an error holding `fragment` (each expectation must be met).
  void expectError(const std::string& fragment) { errors_.expect(fragment); }

  ProbeControl& probe(int plugin) {
    auto control =
        reinterpret_cast<ProbeControlFn>(server().host().plugin(plugin).symbol("Probe_Control"));
    if (control == nullptr) throw std::logic_error("plugin is no probe");
    return *control();
  }

  sim::Plugin& loadAttached(const std::string& path) {
    const sim::LoadResult r = server().loadPlugin(path);
    if (!r.ok || r.deferred) throw std::runtime_error("load failed: " + r.message);
    return server().host().plugin(r.plugin);
  }

  void TearDown() override {
    if (!server_) return;
    server_->host().unloadAll();
    errors_.check(server_->errors());
    server_.reset();
  }

 private:
  std::unique_ptr<sim::Server> server_;
  ErrorExpectations errors_;
};

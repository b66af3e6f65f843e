// A fixture for tests of the built plugin in the simulated server: the plugin
// is loaded as Metamod loads it, and any error the server records fails the
// test unless the test said it expects it.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "sim/server.h"
#include "tests/support/error_expectations.h"

class ServerTest : public ::testing::Test {
 protected:
  // A server with the plugin loaded and a level running.
  sim::Server& start(sim::Options options = {}) {
    sim::Server& s = makeServer(options);
    load();
    s.startLevel("crossfire");
    return s;
  }

  sim::Server& makeServer(sim::Options options = {}) {
    server_ = std::make_unique<sim::Server>(options);
    return *server_;
  }
  sim::Server& server() { return *server_; }

  sim::Plugin& load(const std::string& path = KAZ_PLUGIN_PATH) {
    const sim::LoadResult r = server().loadPlugin(path);
    if (!r.ok || r.deferred) throw std::runtime_error("load failed: " + r.message);
    return server().host().plugin(r.plugin);
  }

  // A player who has joined and had his first frame, so he has an anchor.
  sim::Client& joinAndThink(const std::string& name, const sim::InfoPairs& info = {}) {
    sim::Client& c = server().join(name, info);
    server().runFrame();
    return c;
  }

  std::vector<std::string> chatOf(const sim::Client& c) { return server().chatOf(c); }

  bool chatHas(const sim::Client& c, const std::string& text) {
    const std::vector<std::string> chat = server().chatOf(c);
    return std::find(chat.begin(), chat.end(), text) != chat.end();
  }

  // The test expects an error holding `fragment` (each expectation must be met).
  void expectError(const std::string& fragment) { errors_.expect(fragment); }

  void TearDown() override {
    if (!server_) return;
    server_->shutdown();
    errors_.check(server_->errors());
    server_.reset();
  }

 private:
  std::unique_ptr<sim::Server> server_;
  ErrorExpectations errors_;
};

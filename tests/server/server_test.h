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
  void expectError(const std::string& fragment) { expected_.push_back({fragment, false}); }

  void TearDown() override {
    if (!server_) return;
    server_->shutdown();
    for (const sim::Error& e : server_->errors()) {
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
    server_.reset();
  }

 private:
  std::unique_ptr<sim::Server> server_;
  std::vector<std::pair<std::string, bool>> expected_;
};

// Background work that must end before `main` returns.
//
// Some threads outlive the objects that started them: the application's
// runtime is never destroyed (tasks may still refer to it), and a
// connection's loop runs on a thread of its own. Left running while the
// process destroys its static objects, such a thread can reach one that is
// already gone (asio's error categories, a client kept in a static). Each
// such owner registers how to end its threads; a program calls shutdown()
// as the last thing before `main` returns (the test programs do so when the
// last test has run), while every static object still stands.
//
// Header only, so that a program that links none of the owners can still
// call it.
#pragma once

#include <functional>
#include <mutex>
#include <utility>
#include <vector>

namespace raz::base {

// Steps run once, latest first.
class ShutdownSteps {
 public:
  // A step added after run() is run at once by the caller.
  void add(std::function<void()> step) {
    {
      std::lock_guard lock(mu_);
      if (!done_) {
        steps_.push_back(std::move(step));
        return;
      }
    }
    step();
  }

  // Runs every step added so far; later calls do nothing.
  void run() {
    std::vector<std::function<void()>> steps;
    {
      std::lock_guard lock(mu_);
      if (done_) return;
      done_ = true;
      steps.swap(steps_);
    }
    for (auto it = steps.rbegin(); it != steps.rend(); ++it) (*it)();
  }

 private:
  std::mutex mu_;
  std::vector<std::function<void()>> steps_;
  bool done_ = false;
};

inline ShutdownSteps& shutdown_steps() {
  // Never destroyed: a step may be added while the process ends.
  static ShutdownSteps* const s = new ShutdownSteps;
  return *s;
}

inline void on_shutdown(std::function<void()> step) { shutdown_steps().add(std::move(step)); }
inline void shutdown() { shutdown_steps().run(); }

}  // namespace raz::base

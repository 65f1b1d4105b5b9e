// Where each step of the runtime's workers begins and ends, for the stall
// detector of test builds (see the runtime's header). Asio includes this
// file itself, in place of its own handler tracking (raz_base sets
// ASIO_CUSTOM_HANDLER_TRACKING in builds with RAZ_TEST_SEAMS): every
// operation remembers the name of what the thread that made it was running,
// and each handler's invocation tells the thread's record what it runs now.
// A task's name thus follows it through its timers, posts, strands and jobs
// on the blocking pool.
//
// Included at file scope inside Asio's own headers: nothing here may
// include Asio.
#pragma once

#include <typeinfo>

namespace raz::base::steps {

// What the calling thread runs now: the name of a task (interned, never
// freed), or null.
const char* current() noexcept;
// Makes `name` what the calling thread runs and gives the previous name.
const char* exchange_current(const char* name) noexcept;

struct Running {
  const char* name;
  const char* type;  // the handler's mangled type name
};
// Called around every handler's invocation.
Running enter(const char* name, const char* type) noexcept;
void leave(Running outer) noexcept;

// The base of every Asio operation: the name of the task it belongs to.
class tracked_handler {
 public:
  const char* step_name_;

 protected:
  tracked_handler() noexcept : step_name_(current()) {}
};

// Made by Asio just before an operation's handler is invoked (or dropped).
class completion {
 public:
  template <class Op>
  explicit completion(const Op& op) noexcept : name_(op.step_name_), type_(typeid(Op).name()) {}
  ~completion() {
    if (begun_) leave(outer_);  // the handler threw
  }
  completion(const completion&) = delete;
  completion& operator=(const completion&) = delete;

  template <class... A>
  void invocation_begin(const A&...) noexcept {
    outer_ = enter(name_, type_);
    begun_ = true;
  }
  void invocation_end() noexcept {
    begun_ = false;
    leave(outer_);
  }

 private:
  const char* name_;
  const char* type_;
  Running outer_{nullptr, nullptr};
  bool begun_ = false;
};

}  // namespace raz::base::steps

#define ASIO_INHERIT_TRACKED_HANDLER : public ::raz::base::steps::tracked_handler
#define ASIO_ALSO_INHERIT_TRACKED_HANDLER , public ::raz::base::steps::tracked_handler
#define ASIO_HANDLER_TRACKING_INIT (void)0
#define ASIO_HANDLER_LOCATION(args) (void)0
#define ASIO_HANDLER_CREATION(args) (void)0
#define ASIO_HANDLER_COMPLETION(args) ::raz::base::steps::completion tracked_completion args
#define ASIO_HANDLER_INVOCATION_BEGIN(args) tracked_completion.invocation_begin args
#define ASIO_HANDLER_INVOCATION_END tracked_completion.invocation_end()
#define ASIO_HANDLER_OPERATION(args) (void)0
#define ASIO_HANDLER_REACTOR_REGISTRATION(args) (void)0
#define ASIO_HANDLER_REACTOR_DEREGISTRATION(args) (void)0
#define ASIO_HANDLER_REACTOR_READ_EVENT 1
#define ASIO_HANDLER_REACTOR_WRITE_EVENT 2
#define ASIO_HANDLER_REACTOR_ERROR_EVENT 4
#define ASIO_HANDLER_REACTOR_EVENTS(args) (void)0
#define ASIO_HANDLER_REACTOR_OPERATION(args) (void)0

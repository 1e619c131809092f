#include "tavrel_common/localserver/pickers.hpp"

#include <tcl.h>
#include <tk.h>

#include <functional>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace tavrel_common::localserver {

namespace {

// Filled by the dialog's thread, read by the asking thread once that thread has ended.
struct DialogResult {
  std::optional<std::string> path;
  std::optional<std::vector<std::string>> paths;
  std::optional<std::string> error;
};

struct TclError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

class Objs {
 public:
  void add(std::string_view s) { add(Tcl_NewStringObj(s.data(), static_cast<int>(s.size()))); }
  void add(Tcl_Obj* o) {
    Tcl_IncrRefCount(o);
    objs_.push_back(o);
  }
  ~Objs() {
    for (auto* o : objs_) Tcl_DecrRefCount(o);
  }
  int size() const { return static_cast<int>(objs_.size()); }
  Tcl_Obj* const* data() const { return objs_.data(); }

 private:
  std::vector<Tcl_Obj*> objs_;
};

Tcl_Obj* list_of(std::initializer_list<Tcl_Obj*> items) {
  std::vector<Tcl_Obj*> v(items);
  return Tcl_NewListObj(static_cast<int>(v.size()), v.data());
}

Tcl_Obj* str(std::string_view s) {
  return Tcl_NewStringObj(s.data(), static_cast<int>(s.size()));
}

void check(Tcl_Interp* in, int rc) {
  if (rc != TCL_OK) throw TclError(Tcl_GetStringResult(in));
}

// Runs one command given as words, so that no title or path is ever read as script.
void call(Tcl_Interp* in, const Objs& words) {
  check(in, Tcl_EvalObjv(in, words.size(), words.data(), TCL_EVAL_GLOBAL));
}

void call(Tcl_Interp* in, std::initializer_list<std::string_view> words) {
  Objs o;
  for (auto w : words) o.add(w);
  call(in, o);
}

// The dialog thread's body: toolkit, hidden topmost root, dialog, clean-up.
void run_dialog(DialogResult& result, const std::string& script,
                const std::function<void(Tcl_Interp*)>& dialog) {
  static std::once_flag started;
  std::call_once(started, [] { Tcl_FindExecutable(nullptr); });
  Tcl_Interp* in = Tcl_CreateInterp();
  bool tk_started = false;
  try {
    check(in, Tcl_Init(in));
    check(in, Tk_Init(in));
    tk_started = true;
    call(in, {"wm", "withdraw", "."});
    call(in, {"wm", "attributes", ".", "-topmost", "1"});
    if (!script.empty())
      check(in, Tcl_EvalEx(in, script.data(), static_cast<int>(script.size()), TCL_EVAL_GLOBAL));
    dialog(in);
    call(in, {"destroy", "."});
  } catch (const std::exception& e) {
    result.error = e.what();
  }
  Tcl_DeleteInterp(in);
  // Tcl keeps per-thread memory until the thread is finalized; but once Tk has run on a
  // thread, finalizing it breaks Tk on every later dialog thread, so only a thread where Tk
  // never started gives its memory back.
  if (!tk_started) Tcl_FinalizeThread();
}

DialogResult on_own_thread(const std::string& script,
                           std::function<void(Tcl_Interp*, DialogResult&)> dialog) {
  DialogResult result;
  try {
    std::thread t([&] { run_dialog(result, script, [&](Tcl_Interp* in) { dialog(in, result); }); });
    t.join();
  } catch (const std::exception& e) {
    result.error = e.what();
  }
  return result;
}

}  // namespace

namespace detail {

std::string ask_directory(const std::string& title, const std::string& initial,
                          const std::string& script) {
  auto r = on_own_thread(script, [&](Tcl_Interp* in, DialogResult& out) {
    Objs cmd;
    for (auto w : {"tk_chooseDirectory", "-title"}) cmd.add(w);
    cmd.add(title);
    for (auto w : {"-mustexist", "1", "-parent", "."}) cmd.add(w);
    if (!initial.empty()) {
      cmd.add("-initialdir");
      cmd.add(initial);
    }
    call(in, cmd);
    out.path = Tcl_GetStringResult(in);
  });
  return r.path.value_or("");
}

std::optional<std::vector<std::string>> ask_open_files(const std::string& title,
                                                       const std::string& initial,
                                                       const std::vector<std::string>& patterns,
                                                       const std::string& script) {
  auto r = on_own_thread(script, [&](Tcl_Interp* in, DialogResult& out) {
    std::string joined;
    for (const auto& p : patterns) {
      if (!joined.empty()) joined += ' ';
      joined += p;
    }
    Objs cmd;
    for (auto w : {"tk_getOpenFile", "-title"}) cmd.add(w);
    cmd.add(title);
    for (auto w : {"-parent", ".", "-multiple", "1", "-filetypes"}) cmd.add(w);
    cmd.add(
        list_of({list_of({str("Gambar"), str(joined)}), list_of({str("Semua file"), str("*.*")})}));
    if (!initial.empty()) {
      cmd.add("-initialdir");
      cmd.add(initial);
    }
    call(in, cmd);
    Tcl_Obj* answer = Tcl_GetObjResult(in);
    int n = 0;
    Tcl_Obj** items = nullptr;
    check(in, Tcl_ListObjGetElements(in, answer, &n, &items));
    std::vector<std::string> chosen;
    chosen.reserve(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) chosen.emplace_back(Tcl_GetString(items[i]));
    out.paths = std::move(chosen);
  });
  if (r.error) return std::nullopt;
  return r.paths.value_or(std::vector<std::string>{});
}

}  // namespace detail

std::string ask_directory(const std::string& title, const std::string& initial) {
  return detail::ask_directory(title, initial, "");
}

std::optional<std::vector<std::string>> ask_open_files(const std::string& title,
                                                       const std::string& initial,
                                                       const std::vector<std::string>& patterns) {
  return detail::ask_open_files(title, initial, patterns, "");
}

}  // namespace tavrel_common::localserver

#include "tavrel_common/localserver/pickers.hpp"

#include <tcl.h>
#include <tk.h>

#include <functional>
#include <stdexcept>
#include <thread>

#include "tavrel_common/platform/library.hpp"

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

// What the pickers call in Tcl and Tk. The two libraries, and the X11 and font libraries under
// Tk, are loaded when a picker first opens: a run that never shows one does not pay for them.
struct Toolkit {
  decltype(&::Tcl_FindExecutable) FindExecutable;
  decltype(&::Tcl_CreateInterp) CreateInterp;
  decltype(&::Tcl_DeleteInterp) DeleteInterp;
  decltype(&::Tcl_FinalizeThread) FinalizeThread;
  decltype(&::Tcl_Init) Init;
  decltype(&::Tcl_EvalObjv) EvalObjv;
  decltype(&::Tcl_EvalEx) EvalEx;
  decltype(&::Tcl_GetStringResult) GetStringResult;
  decltype(&::Tcl_GetObjResult) GetObjResult;
  decltype(&::Tcl_NewStringObj) NewStringObj;
  decltype(&::Tcl_NewListObj) NewListObj;
  decltype(&::Tcl_ListObjGetElements) ListObjGetElements;
  decltype(&::Tcl_GetString) GetString;
  // Tcl_DecrRefCount is a macro over TclFreeObj, which is not part of the public interface.
  decltype(&::Tcl_DbDecrRefCount) DbDecrRefCount;
  decltype(&::Tk_Init) TkInit;
};

template <typename F>
void find(const platform::SharedLibrary& library, F& f, const char* name) {
  f = reinterpret_cast<F>(library.symbol(name));
}

Toolkit load(const char* tcl_library, const char* tk_library) {
  try {
    platform::SharedLibrary tcl(tcl_library);
    platform::SharedLibrary tk(tk_library);
    Toolkit t{};
    find(tcl, t.FindExecutable, "Tcl_FindExecutable");
    find(tcl, t.CreateInterp, "Tcl_CreateInterp");
    find(tcl, t.DeleteInterp, "Tcl_DeleteInterp");
    find(tcl, t.FinalizeThread, "Tcl_FinalizeThread");
    find(tcl, t.Init, "Tcl_Init");
    find(tcl, t.EvalObjv, "Tcl_EvalObjv");
    find(tcl, t.EvalEx, "Tcl_EvalEx");
    find(tcl, t.GetStringResult, "Tcl_GetStringResult");
    find(tcl, t.GetObjResult, "Tcl_GetObjResult");
    find(tcl, t.NewStringObj, "Tcl_NewStringObj");
    find(tcl, t.NewListObj, "Tcl_NewListObj");
    find(tcl, t.ListObjGetElements, "Tcl_ListObjGetElements");
    find(tcl, t.GetString, "Tcl_GetString");
    find(tcl, t.DbDecrRefCount, "Tcl_DbDecrRefCount");
    find(tk, t.TkInit, "Tk_Init");
    // Tk cannot be unloaded once it has run.
    tcl.keep();
    tk.keep();
    return t;
  } catch (const std::runtime_error& e) {
    throw TclError(std::string("Tcl/Tk tidak bisa dimuat: ") + e.what());
  }
}

// Loaded by the first picker; when loading fails, the next picker tries again.
const Toolkit& toolkit() {
  static const Toolkit t = [] {
    Toolkit loaded = load(detail::tcl_library, detail::tk_library);
    loaded.FindExecutable(nullptr);
    return loaded;
  }();
  return t;
}

class Objs {
 public:
  void add(std::string_view s) {
    add(toolkit().NewStringObj(s.data(), static_cast<int>(s.size())));
  }
  void add(Tcl_Obj* o) {
    Tcl_IncrRefCount(o);
    objs_.push_back(o);
  }
  ~Objs() {
    for (auto* o : objs_) toolkit().DbDecrRefCount(o, __FILE__, __LINE__);
  }
  int size() const { return static_cast<int>(objs_.size()); }
  Tcl_Obj* const* data() const { return objs_.data(); }

 private:
  std::vector<Tcl_Obj*> objs_;
};

Tcl_Obj* list_of(std::initializer_list<Tcl_Obj*> items) {
  std::vector<Tcl_Obj*> v(items);
  return toolkit().NewListObj(static_cast<int>(v.size()), v.data());
}

Tcl_Obj* str(std::string_view s) {
  return toolkit().NewStringObj(s.data(), static_cast<int>(s.size()));
}

void check(Tcl_Interp* in, int rc) {
  if (rc != TCL_OK) throw TclError(toolkit().GetStringResult(in));
}

// Runs one command given as words, so that no title or path is ever read as script.
void call(Tcl_Interp* in, const Objs& words) {
  check(in, toolkit().EvalObjv(in, words.size(), words.data(), TCL_EVAL_GLOBAL));
}

void call(Tcl_Interp* in, std::initializer_list<std::string_view> words) {
  Objs o;
  for (auto w : words) o.add(w);
  call(in, o);
}

// The dialog thread's body: toolkit, hidden topmost root, dialog, clean-up.
void run_dialog(DialogResult& result, const std::string& script,
                const std::function<void(Tcl_Interp*)>& dialog) {
  const Toolkit* loaded = nullptr;
  try {
    loaded = &toolkit();
  } catch (const std::exception& e) {
    result.error = e.what();
    return;
  }
  const Toolkit& tk = *loaded;
  Tcl_Interp* in = tk.CreateInterp();
  bool tk_started = false;
  try {
    check(in, tk.Init(in));
    check(in, tk.TkInit(in));
    tk_started = true;
    call(in, {"wm", "withdraw", "."});
    call(in, {"wm", "attributes", ".", "-topmost", "1"});
    if (!script.empty())
      check(in, tk.EvalEx(in, script.data(), static_cast<int>(script.size()), TCL_EVAL_GLOBAL));
    dialog(in);
    call(in, {"destroy", "."});
  } catch (const std::exception& e) {
    result.error = e.what();
  }
  tk.DeleteInterp(in);
  // Tcl keeps per-thread memory until the thread is finalized; but once Tk has run on a
  // thread, finalizing it breaks Tk on every later dialog thread, so only a thread where Tk
  // never started gives its memory back.
  if (!tk_started) tk.FinalizeThread();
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

const char* const tcl_library = TAVREL_TCL_LIBRARY;
const char* const tk_library = TAVREL_TK_LIBRARY;

void load_toolkit(const char* tcl_library, const char* tk_library) {
  load(tcl_library, tk_library);
}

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
    out.path = toolkit().GetStringResult(in);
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
    Tcl_Obj* answer = toolkit().GetObjResult(in);
    int n = 0;
    Tcl_Obj** items = nullptr;
    check(in, toolkit().ListObjGetElements(in, answer, &n, &items));
    std::vector<std::string> chosen;
    chosen.reserve(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) chosen.emplace_back(toolkit().GetString(items[i]));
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

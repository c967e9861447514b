// ostrel.ostrel_ide_bootstrap: the modelling IDE, a terminal workbench.
#include <pybind11/pybind11.h>

#include "ide/workbench.h"
#include "python/common/pyhost.h"
#include "python/common/pyvalue.h"

namespace pyb = pybind11;

namespace {

// Holds only the debug flag given to the OPLIDE constructor; mainloop reads it when it builds the
// workbench, so the Python object carries no other state.
struct Ide {
  bool debug = false;
};

// The grammar file of the installed package.
std::string grammar_path() {
  // The grammar file is found in a grammars directory beside the imported ostrel package's own
  // file, so the path is rebuilt on each mainloop call.
  pyb::object os_path = pyb::module_::import("os").attr("path");
  pyb::object pkg_file = pyb::module_::import("ostrel").attr("__file__");
  pyb::object path = os_path.attr("join")(os_path.attr("dirname")(pkg_file), "grammars", "Ostrel grammar.md");
  return ostrel::py::text_bytes(path);
}

void mainloop(const Ide& ide) {
  // The one host fills both host arguments of the workbench, and bench is declared after it, so
  // bench is destroyed first when mainloop returns.
  ostrel::py::PyHost host;
  ostrel::ide::Workbench bench(host, host, {ide.debug, grammar_path()});
  bench.mainloop();
}

}  // namespace

PYBIND11_MODULE(ostrel_ide_bootstrap, m) {
  ostrel::py::init_module_common(m);
  ostrel::py::register_host_translators();
  m.doc() = "The Ostrel IDE: a terminal workbench to open, show, solve and export models.";
  pyb::class_<Ide>(m, "OPLIDE", "The modelling IDE. OPLIDE(debug=False).mainloop() runs it until the user quits.")
      .def(pyb::init([](bool debug) { return Ide{debug}; }), pyb::arg("debug") = false,
           "debug: show the front end's and the generator's debug log on standard error.")
      .def_readonly("debug", &Ide::debug)
      .def("mainloop", &mainloop,
           "Runs the IDE in the calling thread until the user quits or the input ends.");
}

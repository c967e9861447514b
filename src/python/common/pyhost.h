// The command line's and the IDE's host, in the Python runtime: outside
// components looked up in their modules at each call, their results held as
// Python objects, and the standard streams of `sys` as they are at the time
// of writing.
#pragma once

#include <pybind11/pybind11.h>

#include <optional>
#include <string>

#include "app/host.h"
#include "ide/workbench.h"

namespace ostrel::py {

namespace pyb = pybind11;

class __attribute__((visibility("hidden"))) PyHost : public app::Host, public ide::Terminal {
 public:
  app::Object call(const app::OutsideName& fn, const ValueVector& args, const app::Keywords& kw) override;
  app::Object call_method(const app::Object& self, const std::string& method, const ValueVector& args,
                          const app::Keywords& kw) override;
  std::vector<app::Object> unpack(const app::Object& obj, std::size_t n) override;
  std::optional<std::string> text_or_none(const app::Object& obj) override;
  std::vector<std::string> text_items(const app::Object& obj) override;
  std::string json(const app::Object& obj, bool sort_keys) override;
  std::string text_form(const app::Object& obj) override;
  bool truthy(const app::Object& obj) override;
  bool is_mapping(const app::Object& obj) override;
  app::Object mapping_entry(const app::Object& obj, const std::string& key) override;
  void print_out(const std::string& text) override;
  bool has_output() override;
  void flush_out() override;
  void check_interrupt() override;
  void drop_interrupt() override;
  void print_err(const std::string& text) override;

  std::optional<std::string> read_line(const std::string& prompt) override;
  bool has_input() override;
  void set_debug_log(bool on) override;

  static app::Object wrap(pyb::object obj);
  static pyb::object unwrap(const app::Object& obj);

 private:
  pyb::object debug_handler_;
  int saved_level_ = 0;
};

// A failure raised in Python as the host's error: a HostError for the
// ordinary kind, a HostInterrupt for an interrupt or exit request.
[[noreturn]] void throw_host_failure(pyb::error_already_set& e);

// Runs f; a failure of the Python runtime's ordinary kind becomes a
// HostError, an interrupt or exit request a HostInterrupt.
template <class F>
auto guarded(F&& f) -> decltype(f()) {
  try {
    return f();
  } catch (pyb::error_already_set& e) {
    throw_host_failure(e);
  }
}

// A Python text as bytes (UTF-8; undecodable bytes of the command line or
// of file names come back as they were).
std::string text_bytes(pyb::handle text);
// And back.
pyb::str bytes_text(const std::string& bytes);

// Makes the host's errors leave a module as Python exceptions: a HostError
// as the exception it carries, an OsError as the matching OSError.
void register_host_translators();

}  // namespace ostrel::py

// A look into the constraint pass's choice of road, for the tests that
// compare the compiled road with the general one: while a probe lives, the
// generators on its thread take the general road only (when asked to), and
// the probe counts what the compiled road wrote. Without a probe the choice
// is the generator's alone.
#pragma once

#include <cstddef>

namespace ostrel::codegen {

class CompiledRoadProbe {
 public:
  explicit CompiledRoadProbe(bool general_road_only = false);
  ~CompiledRoadProbe();
  CompiledRoadProbe(const CompiledRoadProbe&) = delete;
  CompiledRoadProbe& operator=(const CompiledRoadProbe&) = delete;

  // Constraints and objective sums the compiled road wrote while the probe lived.
  std::size_t compiled_runs() const { return runs_; }

  // For the compiled road: whether the probe of this thread keeps it shut,
  // and one more piece written by it.
  static bool general_road_only();
  static void count_run();

 private:
  bool general_road_only_;
  std::size_t runs_ = 0;
  CompiledRoadProbe* outer_;
};

}  // namespace ostrel::codegen

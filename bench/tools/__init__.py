"""One module per tool. The peers offer build(inst, workdir) -> handle and
solve(handle) -> objective; ostrel_tool builds the script from the files and runs it."""

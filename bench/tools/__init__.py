"""One module per tool; each offers build(inst, workdir) and solve(handle) -> objective."""

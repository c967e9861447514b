"""Builders of model trees for the linear-model tests, and a runner that
generates a script and executes it the way a caller does."""

import contextlib
import io

from ostrel.lp_codegen import LpCodeGenerator


def num(v):
    return {"type": "number", "value": v}


def name(n):
    return {"type": "name", "value": n}


def bool_name(n):
    return {"type": "name", "value": n, "sem_type": "boolean"}


def dim(d):
    """An index entry: an int literal, a loop-variable name, or a node."""
    if isinstance(d, int):
        return {"type": "number_literal_index", "value": d}
    if isinstance(d, str):
        return {"type": "name_reference_index", "name": d}
    return d


def idx(n, *dims):
    return {"type": "indexed_name", "name": n, "dimensions": [dim(d) for d in dims]}


def binop(op, left, right, **extra):
    return {"type": "binop", "op": op, "left": left, "right": right, **extra}


def cmp(op, left, right):
    """A comparison used as a truth value."""
    return binop(op, left, right, sem_type="boolean")


def paren(e):
    return {"type": "parenthesized_expression", "expression": e}


def con(op, left, right):
    return {"type": "constraint", "op": op, "left": left, "right": right}


def it(i, rng):
    """An iterator over a named range/set (text) or an inline range (pair)."""
    if isinstance(rng, tuple):
        start, end = rng
        start = num(start) if isinstance(start, (int, float)) else start
        end = num(end) if isinstance(end, (int, float)) else end
        return {"iterator": i, "range": {"type": "range_specifier", "start": start, "end": end}}
    return {"iterator": i, "range": {"type": "named_range", "name": rng}}


def it_set(i, set_name):
    """An iterator over a named set (plain or of tuples)."""
    return {"iterator": i, "range": {"type": "named_set", "name": set_name}}


def sum_(iters, body, where=None):
    s = {"type": "sum", "iterators": iters, "expression": body}
    if where is not None:
        s["index_constraint"] = where
    return s


def forall(iters, *constraints, where=None):
    f = {"type": "forall_constraint", "iterators": iters}
    if len(constraints) == 1:
        f["constraint"] = constraints[0]
    else:
        f["constraints"] = list(constraints)
    if where is not None:
        f["index_constraint"] = where
    return f


def rng(n, start, end):
    start = num(start) if isinstance(start, (int, float)) else start
    end = num(end) if isinstance(end, (int, float)) else end
    return {"type": "range_declaration_inline", "name": n, "start": start, "end": end}


def param(n, *dims):
    if dims:
        return {"type": "parameter_external_indexed", "name": n, "dimensions": list(dims)}
    return {"type": "parameter_external", "name": n}


def range_dim(n):
    return {"type": "named_range_dimension", "name": n}


def set_dim(n):
    return {"type": "named_set_dimension", "name": n}


def inline_dim(start, end):
    return {"type": "range_index", "start": num(start), "end": num(end)}


def dvar(n, var_type="float+", *dims):
    if dims:
        return {"type": "dvar_indexed", "name": n, "var_type": var_type, "dimensions": list(dims)}
    return {"type": "dvar", "name": n, "var_type": var_type}


def model(decls, objective, constraints, sense="minimize"):
    return {"declarations": decls, "objective": {"type": sense, "expression": objective}, "constraints": constraints}


def generate(ast, data=None):
    return LpCodeGenerator(ast, data or {}).generate_code()


def run_script(script):
    ns = {"results_container": {}}
    with contextlib.redirect_stdout(io.StringIO()):
        exec(compile(script, "<generated>", "exec"), ns)
    return ns["results_container"]["scipy_output"]


def solve(ast, data=None):
    script = generate(ast, data)
    return run_script(script), script


def line(script, prefix):
    """The one script line that begins with prefix."""
    found = [ln for ln in script.splitlines() if ln.startswith(prefix)]
    assert len(found) == 1, (prefix, found)
    return found[0]

#include "solve/solver_process.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <pybind11/pybind11.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <deque>
#include <initializer_list>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "codegen/export/milp_block.h"
#include "core/stop.h"
#include "solve/child_process.h"

namespace pyb = pybind11;

namespace ostrel::py {

namespace {

// The solver process's program, read from its socket (descriptor 3) by a
// short bootstrap (kBootstrap, run as `python FLAGS -c BOOTSTRAP aid size
// parent-pid` with the caller's interpreter flags, /dev/null on 0 and 1,
// its error file on 2 and no other descriptor open). It ignores
// Ctrl-C (the process that started it decides what ends), dies with that
// process's thread that made it, never dumps core, loads highspy once and
// then answers requests until its socket closes.
//
// A request is a head of eleven 64-bit integers and two doubles (fault, n
// columns, m_ub rows, m_eq rows, nonzeros, mip, s strict rows, k entries
// of the default big-M, r runs of rows of one statement, the bytes of the
// statements' places, the objective's sign (-1 for a maximum); the
// objective's offset and the default big-M's box width), then the arrays,
// doubles first so that each stays aligned: cost, column lower and upper
// bounds (n each), row lower and upper bounds (m = m_ub + m_eq each: the <=
// rows first, as linprog orders them), the matrix values (nonzeros), the
// entries of the default big-M (4k: row, column, coefficient and side per
// unit of the width) and the strict rows (4s: row, column, on, margin),
// then 32-bit integers: the row starts (m + 1), the column indices
// (nonzeros), for a MILP the integrality (n), the runs (4r: half, first,
// end, statement), and last the places (each text its 32-bit length and
// its UTF-8 bytes, a location, a context and a box per statement).
//
// Before a request the caller may send one byte, 0xFF, which tells the
// process that the request is being made (it then waits for it awake, for
// a few milliseconds at most). Before its answer the process may send an
// answer of length 0, which tells the caller that the answer is near.
//
// The answer is its length (8 bytes, not counting itself), then a head of
// eight 64-bit integers and five doubles, all little-endian (kind: 0 a
// result, 1 an error; status; nit; crossover_nit; flags: 1 x given, 2 fun
// given, 4 crossover_nit given, 8 the process is spent; the message's
// length in bytes; x's length; the notes' length in bytes; then fun,
// began, ended, mip_dual_bound, mip_gap), then the message (UTF-8), the
// notes (UTF-8) and x's values (doubles). A result's fields are those of
// linprog's result, made the way linprog makes them (its checks of the
// input and of HiGHS's answer, its statuses and messages; a MILP's also
// its dual bound and gap); an error carries its text as the message. An LP
// that linprog calls status 4 is sought once more without presolve, as the
// script does; a MILP takes the solve steps (ostrel/milp_steps.py, the text
// before this program), whose notes say which step gave the answer and
// warn of what was measured. A presolve that does not end within a time
// tied to the model's size is left spinning, the model solved without it,
// and the process, spent, ends after it answers. Nothing in the answer is
// ever run or built into objects by the reader: it is read as numbers and
// bytes and checked against this layout.
//
// `fault` is for tests only (the environment variable
// OSTREL_TEST_SOLVER_FAULT of the solving process): 1 ends the solver
// process by SIGSEGV instead of solving, 2 makes it spin for ever.
const char* const kProgram = R"PY(
import math, os, signal, struct, sys
signal.signal(signal.SIGINT, signal.SIG_IGN)

HEAD = struct.Struct("<11q2d")
WAKE, WAKE_SECONDS = 0xFF, 0.005
NEAR = bytes(8)  # an answer of length 0: the answer is near
ANSWER = struct.Struct("<q8q5d")  # the answer's length, then its head
SITE = struct.Struct("<I")
NAN = float("nan")
MOST_TEXT = 1 << 20  # bytes of a message (the reader takes no more)
LENT_SIZE = 20000  # a model this size (columns, rows, nonzeros) is solved on the process's own HiGHS object

# HiGHS's model status -> linprog's status and the start of its message
SCIPY = {
    "kNotset": (4, ""), "kLoadError": (4, ""), "kModelError": (2, ""), "kPresolveError": (4, ""),
    "kSolveError": (4, ""), "kPostsolveError": (4, ""), "kModelEmpty": (4, ""), "kObjectiveBound": (4, ""),
    "kObjectiveTarget": (4, ""), "kOptimal": (0, "Optimization terminated successfully. "),
    "kTimeLimit": (1, "Time limit reached. "), "kIterationLimit": (1, "Iteration limit reached. "),
    "kInfeasible": (2, "The problem is infeasible. "), "kUnbounded": (3, "The problem is unbounded. "),
    "kUnboundedOrInfeasible": (4, "The problem is unbounded or infeasible. "),
}
UNRECOGNIZED = (4, "The HiGHS status code was not recognized. ")
STATUS_CODES = {}  # HiGHS's model status (its number) -> SCIPY's entry, filled at the first look

def code_of(status):
    # SCIPY's entry of a model status (by its number: its name costs more)
    if not STATUS_CODES:
        kinds = type(status).__members__
        STATUS_CODES.update({int(kinds[name]): v for name, v in SCIPY.items() if name in kinds})
    return STATUS_CODES.get(int(status), UNRECOGNIZED)
CHECK_TOLERANCE = math.sqrt(1e-9) * 10  # linprog's, for its check of an answer

def read_sites(data):
    # the statements' places: (location, context, box), each text its
    # length (32 bits) and its UTF-8 bytes
    texts, at, data = [], 0, bytes(data)
    while at + SITE.size <= len(data):
        (size,) = SITE.unpack_from(data, at)
        texts.append(data[at + SITE.size:at + SITE.size + size].decode("utf-8", "replace"))
        at += SITE.size + size
    return list(zip(texts[0::3], texts[1::3], texts[2::3]))

class Sites:
    # the statements' places as milp_steps takes them, read at the first
    # look: only the warnings of an answer that is not certified look
    def __init__(self, data):
        self.data, self.places = data, None

    def read(self):
        if self.places is None:
            self.places = read_sites(self.data)
        return self.places

    def __len__(self):
        return len(self.read())

    def __getitem__(self, k):
        return self.read()[k]

def read_into(channel, view):
    got = 0
    while got < len(view):
        k = channel.readinto(view[got:])
        if not k:
            return False
        got += k
    return True

def read_head(channel, head):
    # The next request's head, read whole. A WAKE byte before it says that
    # the request is being made: the process waits for it awake, for
    # WAKE_SECONDS at most (a process asleep in a read takes a while to
    # wake, a cost every solve would pay), and sleeps in the read after
    # that. A head begins with its fault code, never WAKE.
    import select, time
    view = memoryview(head)
    while True:
        if not read_into(channel, view[:1]):
            return False
        if head[0] != WAKE:
            return read_into(channel, view[1:])
        waiting = select.poll()
        waiting.register(channel.fileno(), select.POLLIN)
        end = time.monotonic() + WAKE_SECONDS
        while not waiting.poll(0) and time.monotonic() < end:
            pass

def refusal(np, m_ub, m_eq, arrays):
    # linprog's checks of its input, in its order and words
    c, lower, upper, row_lower, row_upper, value, start, index, integrality = arrays
    if (AID.all_finite(c, value, row_upper) if AID is not None else
            np.isfinite(c).all() and np.isfinite(value).all() and np.isfinite(row_upper).all()):
        return None  # (what a refusal names is found below)
    split = int(start[m_ub])
    for name, a in (("c", c), ("A_ub", value[:split] if m_ub else None), ("b_ub", row_upper[:m_ub]),
                    ("A_eq", value[split:] if m_eq else None), ("b_eq", row_upper[m_ub:])):
        if a is not None and not np.isfinite(a).all():
            return f"Invalid input for linprog: {name} must not contain values inf, nan, or None"
    return None

AID = None  # the native checks (ostrel._solver_aid) where they load, else the array steps serve

THREADS = 0  # HiGHS's `threads` for every run (0: HiGHS counts them; see physical_cores)

def physical_cores():
    # The physical cores this process may run on (the distinct (package,
    # core) pairs of the CPUs of its affinity), as HiGHS counts them for its
    # default number of threads; 0 where the topology cannot be read. HiGHS
    # counts them again, from the same files, at every run where `threads`
    # is 0 (about 45 us of a small model's run): given once as the option,
    # the same number spares each run that reading.
    try:
        cpus = os.sched_getaffinity(0)
    except (AttributeError, OSError):
        return 0
    cores = set()
    for cpu in cpus:
        place = f"/sys/devices/system/cpu/cpu{cpu}/topology/"
        try:
            with open(place + "physical_package_id", "rb") as package, open(place + "core_id", "rb") as core:
                cores.add((int(package.read()), int(core.read())))
        except (OSError, ValueError):
            return 0
    return len(cores)

def load_aid(path):
    # the module the caller names (its own package's), loaded from that file
    if not path:
        return None
    try:
        import importlib.util
        spec = importlib.util.spec_from_file_location("ostrel._solver_aid", path)
        module = importlib.util.module_from_spec(spec)
        spec.loader.exec_module(module)
        return module
    except Exception:
        return None

def checked(np, status, message, x, fun, row_value, m_ub, arrays):
    # linprog's check of HiGHS's answer against the rows and bounds (of
    # consequence only to its statuses 0 and 2)
    c, lower, upper, row_lower, row_upper, value, start, index, integrality = arrays
    if x is None:
        if status == 0:
            return 4, ("The solver did not provide a solution nor did it "
                       "report a failure. Please submit a bug report.")
        return status, message
    if status not in (0, 2):
        return status, message
    if AID is not None and fun is not None:
        feasible = AID.answer_within(x, fun, lower, upper, row_upper, row_value, m_ub, CHECK_TOLERANCE)
    else:
        residual = row_upper - row_value
        # (a NaN anywhere fails a comparison: not feasible)
        feasible = bool(fun == fun and (x >= lower - CHECK_TOLERANCE).all() and
                        (x <= upper + CHECK_TOLERANCE).all() and (residual[:m_ub] >= -CHECK_TOLERANCE).all() and
                        (np.abs(residual[m_ub:]) <= CHECK_TOLERANCE).all())
    if status == 0 and not feasible:
        return 4, ("The solution does not satisfy the constraints within the "
                   "required tolerance of " + f"{CHECK_TOLERANCE:.2E}" + ", yet "
                   "no errors were raised and there is no certificate of "
                   "infeasibility or unboundedness. Check whether "
                   "the slack and constraint residuals are acceptable; "
                   "if not, consider enabling presolve, adjusting the "
                   "tolerance option(s), and/or using a different method. "
                   "Please consider submitting a bug report.")
    if status == 2 and feasible:
        return 4, ("The solution is feasible, but the solver did not report "
                   "that the solution was optimal. Please try a different "
                   "method.")
    return status, message

array_broken, array_wide = milp_broken, milp_wide

def milp_broken(problem, point):
    # the common outcome, every row held beyond doubt, found natively; the
    # steps' own arrays say what breaks
    model = problem.model
    if AID is not None and AID.rows_hold(problem.value, point, model.index, model.start, model.integer,
                                         problem.side, model.m_ub, MILP_ROW_TOLERANCE):
        return {}
    return array_broken(problem, point)

def milp_wide(problem):
    if AID is None:
        return array_wide(problem)
    return AID.spans_wide(problem.model.c, problem.value, problem.model.start, MILP_WIDE_SPAN)

def highs_run(hc, np, time, n, m, m_ub, offset, arrays, mip, options, watch, watched, begin=None):
    # One HiGHS solve; options as milp_steps takes them; its search begun
    # from the point `begin` where one is given. Where `watched`, the
    # presolve's start and end are told to the watchdog through HiGHS's log
    # (see Watchdog). A MILP's polish, an LP over whole integer columns
    # fixed, is not watched; nor is anything once the request is solved
    # again without presolve.
    c, lower, upper, row_lower, row_upper, value, start, index, integrality = arrays
    S = hc.HighsModelStatus

    def made(presolve):
        # the process's own HiGHS object where the request lends it (cleared
        # to its defaults: a new one costs more than a small model's run),
        # but a new one for a run with a time limit, which HiGHS counts
        # over every run of an object
        h = watch.get("highs")
        if h is None or "time_limit" in options:
            h = hc._Highs()
        else:
            h.clear()
        if THREADS:
            h.setOptionValue("threads", THREADS)
        presolve = presolve and options.get("presolve", True)
        # (a run whose log is watched keeps the log on, off the console)
        h.setOptionValue(*(("log_to_console", False) if presolve and watched else ("output_flag", False)))
        for name, v in options.items():
            if name != "presolve" and (mip or name != "mip_feasibility_tolerance"):
                h.setOptionValue(name, v)
        if not presolve:
            h.setOptionValue("presolve", "off")
        status = h.passModel(n, m, len(value), 2, 1, offset, c, lower, upper, row_lower, row_upper, start, index,
                             value, integrality)
        if begin is not None and status != hc.HighsStatus.kError:
            point = hc.HighsSolution()
            point.col_value = begin.tolist()
            point.value_valid = True
            h.setSolution(point)  # (a point HiGHS finds infeasible is only not taken)
        return h, status, presolve

    def outcome(h, status, run):
        fields = {"x": None, "fun": None, "nit": 0, "crossover_nit": None, "mip_dual_bound": NAN, "mip_gap": NAN}
        row_value = None
        text = h.modelStatusToString(status)
        code, words = code_of(status)
        if run is not None and run != hc.HighsStatus.kError:
            # the info read a value at a time (a copy of the whole costs
            # more), but all at once where HiGHS holds it not valid
            read = h.getInfoValue
            known, objective = read("objective_function_value")
            if known == hc.HighsStatus.kOk:
                def info(name, default=None):
                    known, v = read(name)
                    return v if known != hc.HighsStatus.kError or default is None else default
            else:
                whole = h.getInfo()
                objective = whole.objective_function_value

                def info(name, default=None):
                    return getattr(whole, name) if default is None else getattr(whole, name, default)
            limits = (S.kTimeLimit, S.kIterationLimit, S.kSolutionLimit)
            if mip:
                failed = status not in (S.kOptimal, *limits) or (
                    status in limits and objective == hc.kHighsInf)
                fields["mip_dual_bound"] = info("mip_dual_bound", NAN)
                fields["mip_gap"] = info("mip_gap", NAN)
            else:
                failed = status != S.kOptimal
            fields["nit"] = info("simplex_iteration_count") or info("ipm_iteration_count")
            fields["crossover_nit"] = info("crossover_iteration_count")
            if failed:
                text = (f"model_status is {text}; primal_status is "
                        f"{h.solutionStatusToString(info('primal_solution_status'))}")
            else:
                solution = h.getSolution()
                fields["x"] = np.array(solution.col_value)
                fields["fun"] = objective
                if code in (0, 2):  # (only these statuses are checked)
                    row_value = np.array(solution.row_value)
        fields["status"], fields["message"] = checked(np, code, f"{words}(HiGHS Status {int(status)}: {text})",
                                                      fields["x"], fields["fun"], row_value, m_ub, arrays)
        fields["success"] = fields["status"] == 0
        return fields

    h, passed, presolve = made(not watch.get("no_presolve"))
    if passed == hc.HighsStatus.kError:
        return outcome(h, S.kModelError, None)
    watch.setdefault("began", time.time())
    logged = presolve and watched
    if logged:
        logging = hc.cb.HighsCallbackType.kCallbackLogging

        def log(kind, message, *_):
            if message.startswith("Presolving model"):
                watch["presolve"] = time.monotonic()
            elif watch.get("presolve") is not None and message.startswith(
                    ("Presolve", "Solving", "Objective function is integral")):
                watch["presolve"] = None
                # the rest of the log (the search, the report) is not read
                h.stopCallback(logging)

        h.setCallback(log, None)
        h.startCallback(logging)
    run = h.run()
    watch["presolve"] = None
    soon = watch.pop("soon", None)
    if soon is not None:
        soon()
    if logged:
        h.stopCallback(logging)
        h.setCallback(None, None)  # (the callback holds h)
    watch["ended"] = time.time()
    return outcome(h, h.getModelStatus(), run)

class Watchdog:
    # A presolve that does not end (HiGHS 1.16 spins on some scaled rows,
    # and its presolve heeds neither the time limit nor an interrupt): a
    # thread of this process looks at the presolve under way ten times a
    # second; one that passes a time tied to the model's size has the
    # request taken over here, solved again without presolve, answered, and
    # the process (its HiGHS still spinning) ended. The request is answered
    # once: by the thread that claims it first.
    def __init__(self, channel, np):
        import threading
        self.channel, self.np, self.lock, self.job = channel, np, threading.Lock(), None
        threading.Thread(target=self.look, daemon=True).start()

    def watch(self, seconds, redo):
        job = {"watch": {"seconds": seconds, "presolve": None}, "redo": redo, "claimed": False}
        self.job = job
        return job

    def claim(self, job):
        with self.lock:
            mine, job["claimed"] = not job["claimed"], True
        self.job = None
        return mine

    def tell_near(self, job):
        # that the answer is near, unless this thread has taken the request
        # over (its answer is then all that is sent)
        with self.lock:
            if not job["claimed"]:
                try:
                    os.write(self.channel.fileno(), NEAR)
                except OSError:
                    pass  # (the answer's own send finds what is wrong)

    def look(self):
        import time
        while True:
            time.sleep(0.1)
            job = self.job
            since = job["watch"]["presolve"] if job else None
            if since is None or time.monotonic() - since <= job["watch"]["seconds"] or not self.claim(job):
                continue
            try:
                answer = job["redo"]()
                answer[1]["spent"] = True
            except Exception as e:
                answer = ("error", str(e) or type(e).__name__)
            try:
                send(self.channel, pieces(self.np, answer))
            finally:
                os._exit(0)

def solve(hc, np, time, n, m, m_ub, mip, offset, arrays, runs, sites, sign, big_m, marks, strict, watch):
    import types
    c, lower, upper, row_lower, row_upper, value, start, index, integrality = arrays

    no_rows_below = np.full(m_ub, -np.inf)
    continuous = np.zeros(n, np.int32)

    def run(problem, milp, options):
        # (the problem's model gives the cost and the rows' layout, the
        # request's own for the MILP and its polish)
        own = problem.model is model
        rows, n_of, m_ub_of = (start, index), n, m_ub
        if not own:
            rows = (problem.model.start.astype(np.int32), problem.model.index.astype(np.int32))
            n_of, m_ub_of = len(problem.model.c), problem.model.m_ub
        below = no_rows_below if m_ub_of == m_ub else np.full(m_ub_of, -np.inf)
        whole = (integrality if own else problem.model.integer.astype(np.int32)) if milp else (
            continuous if n_of == n else np.zeros(n_of, np.int32))
        pieces = (c if own else problem.model.c, problem.lower, problem.upper,
                  np.concatenate((below, problem.side[m_ub_of:])), problem.side, problem.value, *rows, whole)
        return types.SimpleNamespace(**highs_run(hc, np, time, n_of, len(problem.side), m_ub_of,
                                                 offset if own else problem.model.offset, pieces, milp, options,
                                                 watch, (milp or not mip) and not watch.get("no_presolve"),
                                                 getattr(problem, "start", None) if milp else None))

    model = None
    if not mip:
        lp = types.SimpleNamespace(lower=lower, upper=upper, side=row_upper, value=value, model=None)
        fields = vars(run(lp, False, {}))
        if fields["status"] == 4:
            fields = vars(run(lp, False, {"presolve": False}))
        notes = []
    else:
        # (the runs made whole numbers only where an answer's rows break)
        marks = marks.reshape(-1, 4).tolist()
        model = MilpModel(c, offset, lower, upper, integrality, start, index, value, m_ub, row_upper,
                          runs.reshape(-1, 4), marks[:len(marks) - strict], big_m, marks[len(marks) - strict:])
        res, note, warnings = milp_solve(run, model, sites, float(sign), 0.0)
        fields = {k: getattr(res, k, None) for k in ("x", "fun", "nit", "crossover_nit", "mip_dual_bound",
                                                       "mip_gap", "status", "message", "success")}
        for k in ("mip_dual_bound", "mip_gap"):
            fields[k] = NAN if fields[k] is None else fields[k]
        fields["nit"] = fields["nit"] or 0
        notes = ([("I", note)] if note else []) + [("W", w) for w in warnings]
    fields["notes"] = notes
    fields["spent"] = False
    return ("result", fields, watch.get("began", time.time()), watch.get("ended", time.time()))

def pieces(np, answer):
    # the answer in its layout (above), its length first, as the byte
    # strings to send
    if answer[0] == "error":
        text = answer[1].encode("utf-8", "backslashreplace")[:MOST_TEXT]
        return [ANSWER.pack(ANSWER.size - 8 + len(text), 1, 0, 0, 0, 0, len(text), 0, 0, NAN, 0.0, 0.0, NAN, NAN),
                text]
    _, f, began, ended = answer
    text = f["message"].encode("utf-8", "backslashreplace")[:MOST_TEXT]
    # the notes of the solve steps: a level letter (I info, W warning) and
    # the text, each ended by a NUL
    notes = "".join(level + note.replace("\0", "") + "\0" for level, note in f["notes"])
    notes = notes.encode("utf-8", "backslashreplace")[:MOST_TEXT]
    x = None if f["x"] is None else np.ascontiguousarray(f["x"], "<f8")
    flags = ((x is not None) | (f["fun"] is not None) << 1 | (f["crossover_nit"] is not None) << 2 |
             bool(f["spent"]) << 3)
    size = ANSWER.size - 8 + len(text) + len(notes) + (0 if x is None else x.nbytes)
    head = ANSWER.pack(size, 0, f["status"], f["nit"], f["crossover_nit"] or 0, flags, len(text),
                       0 if x is None else len(x), len(notes), NAN if f["fun"] is None else f["fun"], began,
                       ended, f["mip_dual_bound"], f["mip_gap"])
    return [head, text, notes] + ([] if x is None else [x])

def send(channel, parts):
    # the parts in one call where the socket takes them (one wake-up of the
    # reader); the first one's 8 bytes say how many follow
    k = os.writev(channel.fileno(), parts)
    if k == 8 + int.from_bytes(parts[0][:8], "little"):
        return
    views = [memoryview(part).cast("B") for part in parts]
    while True:
        while views and k >= len(views[0]):
            k -= len(views.pop(0))
        if not views:
            return
        views[0] = views[0][k:]
        k = os.writev(channel.fileno(), views)

def main(parent):
    global AID, THREADS
    import ctypes, resource, time
    try:
        resource.setrlimit(resource.RLIMIT_CORE, (0, 0))
    except (ValueError, OSError):
        pass
    try:
        ctypes.CDLL(None).prctl(1, int(signal.SIGKILL))  # PR_SET_PDEATHSIG
    except (AttributeError, OSError):
        pass
    if os.getppid() != parent:
        return
    np = None
    try:
        import numpy as np
        from highspy import _core as hc
        kinds = {"d": (np.float64, 8), "i": (np.int32, 4), "b": (np.uint8, 1)}  # a body's arrays: type, width
        missing = None
    except Exception as e:
        missing = f"the solver could not be loaded: {e}"
    if not missing:
        AID = load_aid(sys.argv[1])
        THREADS = physical_cores()
    channel = open(3, "r+b", buffering=0)
    watchdog = highs = None
    head = bytearray(HEAD.size)
    while read_head(channel, head):
        fault, n, m_ub, m_eq, nnz, mip, strict, marks, runs, sites, sign, offset, big_m = HEAD.unpack(head)
        m = m_ub + m_eq
        sizes = [(8 * n, "d")] * 3 + [(8 * m, "d")] * 2 + [(8 * nnz, "d"), (32 * (marks + strict), "d"),
                                                          (4 * (m + 1), "i"), (4 * nnz, "i"),
                                                          (4 * n if mip else 0, "i"), (16 * runs, "i"), (sites, "b")]
        body = bytearray(sum(size for size, _ in sizes))
        if not read_into(channel, memoryview(body)):
            return
        if fault == 1:
            os.kill(os.getpid(), signal.SIGSEGV)
        while fault == 2:
            pass
        if missing:
            answer = ("error", missing)
        else:
            try:
                arrays, at = [], 0
                for size, kind in sizes:
                    dtype, width = kinds[kind]
                    arrays.append(np.frombuffer(body, dtype, size // width, at) if size else np.zeros(0, dtype))
                    at += size
                marked, runs, sites = arrays.pop(6), arrays.pop(-2), Sites(arrays.pop())
                if not mip:
                    arrays[-1] = np.zeros(n, np.int32)
                refused = refusal(np, m_ub, m_eq, arrays)
                if refused:
                    answer = ("error", refused)
                else:
                    args = (hc, np, time, n, m, m_ub, mip, offset, arrays, runs, sites, sign, big_m, marked, strict)
                    if watchdog is None:
                        watchdog = Watchdog(channel, np)
                    job = watchdog.watch(2.0 + 1e-5 * (n + m + nnz), lambda: solve(*args, {"no_presolve": True}))
                    # after HiGHS's first run the answer is near: the
                    # caller is told, to wait for it awake (see read_head)
                    job["watch"]["soon"] = lambda: watchdog.tell_near(job)
                    if n + m + nnz <= LENT_SIZE:
                        # (a redo by the watchdog makes its own)
                        job["watch"]["highs"] = highs = highs or hc._Highs()
                    answer = solve(*args, job["watch"])
                    if not watchdog.claim(job):
                        while True:  # the watchdog answers, and ends this process
                            time.sleep(60)
            except Exception as e:
                answer = ("error", str(e) or type(e).__name__)
            del arrays
        del body
        try:
            parts = pieces(np, answer)
        except Exception as e:
            parts = pieces(None, ("error", f"the solver's answer could not be written: {e}"))
        spent = answer[0] == "result" and answer[1].get("spent")
        del answer
        send(channel, parts)
        del parts
        if spent:
            # a presolve that did not end still spins here
            os._exit(0)

main(int(sys.argv[3]))
)PY";

// The program a solver process runs: the solve steps of a MILP (the
// module ostrel/milp_steps.py, which the exported script carries too), then
// kProgram.
const std::string& program_text() {
  static const std::string text = codegen::milp_steps_text() + "\n" + kProgram;
  return text;
}

const char* const kBootstrap =
    "import os, sys\n"
    "size, program = int(sys.argv[2]), b''\n"
    "while len(program) < size:\n"
    "    program += os.read(3, size - len(program)) or sys.exit(1)\n"
    "exec(compile(program, '<ostrel solver>', 'exec'))\n";

// A solver process, held by its pidfd (child_process.h), with the socket
// it answers on and the file its standard error goes to (read for the
// first lines of a start that failed). Each descriptor is known by its
// identity too, by which a descriptor the caller closed, or that now
// names something else, is told apart.
struct Worker {
  solve::Child child;
  solve::HeldFd socket, errors;
  bool valid() const { return child.valid(); }
  int fd() const { return socket.fd(); }
};

// Whether the worker's descriptor number still names its socket.
bool still_ours(const Worker& w) { return w.socket.still_ours(); }

// The byte that tells an idle solver process that a request is being made
// (see read_head in kProgram); a request's head never begins with it.
constexpr char kWake = '\xff';

// Tells an idle process that its next request is being made, so that it is
// awake when the request comes. Best effort: a process that is gone, or a
// socket that is full, is left to the solve to find.
void wake(const Worker& w) {
  if (!still_ours(w)) return;
  ::send(w.fd(), &kWake, 1, MSG_NOSIGNAL | MSG_DONTWAIT);
}

// Ends a solver process at once and reaps it; how it ended when that can
// be known. Its descriptors are closed only while they still name what
// they held: a number the caller closed and maybe reused is not touched.
solve::ChildEnd end_worker(Worker& w, bool kill = true) {
  if (!w.valid()) return {};
  w.socket.close();
  solve::ChildEnd end = solve::finish_child(w.child, kill);
  w.errors.close();
  return end;
}

std::string errno_text(int err) { return solve::descriptor_error_text(err); }

// Starts a solver process (called in the spawning thread); on failure,
// says why in `why`. Its standard error goes to a file of its own in
// memory, read only when it ends before it answers (the first lines of a
// Python that cannot start, say).
Worker start_worker(const SolverLaunch& launch, std::string& why) {
  int pair[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
    why = "its socket could not be made: " + errno_text(errno);
    return {};
  }
  Worker w;
  w.socket = solve::HeldFd(pair[0]);
  solve::HeldFd theirs(pair[1]);
  w.errors = solve::HeldFd(::memfd_create("ostrel-solver-errors", MFD_CLOEXEC));  // best effort
  const int buffer = 4 << 20;  // large arrays in fewer pieces (best effort)
  for (int fd : {pair[0], pair[1]}) {
    ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &buffer, sizeof buffer);
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer);
  }

  const std::string& program = program_text();
  solve::ChildSpec spec;
  spec.program = launch.python;
  spec.argv.push_back(launch.python);
  spec.argv.insert(spec.argv.end(), launch.flags.begin(), launch.flags.end());
  spec.argv.insert(spec.argv.end(),
                   {"-c", kBootstrap, launch.aid, std::to_string(program.size()), std::to_string(::getpid())});
  spec.envp = launch.environment;
  spec.channel = pair[1];
  spec.error_out = w.errors.fd();
  spec.default_signals = {SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM};
  std::string failure;
  w.child = solve::start_child(spec, failure);
  theirs.close();
  if (!w.valid()) {
    w.socket.close();
    w.errors.close();
    why = failure;
    return {};
  }
  // the program, which the socket's buffer takes at once
  for (std::size_t sent = 0, whole = program.size(); sent < whole;) {
    const ssize_t n = ::send(w.fd(), program.data() + sent, whole - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      why = "it ended as it started (" + launch.python + ")";
      end_worker(w);
      return {};
    }
    sent += static_cast<std::size_t>(n);
  }
  return w;
}

// The thread that makes the solver processes: their parent-death signal is
// tied to the thread that made them, and this one lives as long as the
// process. It takes no signals.
class Spawner {
 public:
  Worker spawn(const SolverLaunch& launch, std::string& why) {
    Job job{&launch, {}, {}, false};
    std::unique_lock<std::mutex> lock(mutex_);
    if (!started_) {
      try {
        std::thread([this] { run(); }).detach();
      } catch (const std::system_error& e) {
        why = std::string("no thread could be started to make it: ") + e.what();
        return {};
      }
      started_ = true;
    }
    jobs_.push_back(&job);
    wake_.notify_all();
    done_.wait(lock, [&] { return job.done; });
    why = job.why;
    return job.worker;
  }

 private:
  struct Job {
    const SolverLaunch* launch;
    Worker worker;
    std::string why;
    bool done;
  };

  void run() {
    sigset_t all;
    sigfillset(&all);
    ::pthread_sigmask(SIG_BLOCK, &all, nullptr);
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      wake_.wait(lock, [&] { return !jobs_.empty(); });
      Job* job = jobs_.front();
      jobs_.pop_front();
      lock.unlock();
      std::string why;
      Worker w = start_worker(*job->launch, why);
      lock.lock();
      job->worker = w;
      job->why = std::move(why);
      job->done = true;
      done_.notify_all();
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_, done_;
  std::deque<Job*> jobs_;
  bool started_ = false;
};

// How long a peak of solves at once keeps its idle processes.
constexpr auto kPeakKept = std::chrono::seconds(60);

// The solver processes: those idle (most recent last), and the count of
// all that live (idle, busy or being made), which never passes the cap.
struct State {
  Spawner spawner;
  std::mutex mutex;
  std::condition_variable freed;  // a process became idle, or one fewer lives
  std::vector<Worker> idle;
  std::size_t live = 0;
  std::size_t cap = std::max(2u, std::thread::hardware_concurrency());
  std::size_t busy = 0;  // solves under way (waiting for a process or answered by one)
  std::size_t peak = 1;  // the most solves at once lately
  std::chrono::steady_clock::time_point peak_at{};

  // Notes the solves under way (call with the lock held); a peak older
  // than kPeakKept gives way to the present count.
  void note_busy() {
    const auto now = std::chrono::steady_clock::now();
    if (busy >= peak || now - peak_at > kPeakKept) {
      peak = std::max<std::size_t>(busy, 1);
      peak_at = now;
    }
  }
};

// Made on first need and never destroyed (the spawning thread outlives
// every destructor). A child forked from this process has neither that
// thread nor these processes: it starts afresh, and the descriptors of
// every process of the old state, idle or busy in another thread, are
// closed in it as it starts (child_process.h).
std::atomic<State*> state{nullptr};

void forget_in_child() {
  // the old state (its locks maybe held by threads that are not here) is
  // left as it is
  state.store(nullptr);
}

State& the_state() {
  static std::once_flag once;
  std::call_once(once, [] { ::pthread_atfork(nullptr, nullptr, forget_in_child); });
  State* s = state.load();
  if (s) return *s;
  auto* fresh = new State;
  State* expected = nullptr;
  if (!state.compare_exchange_strong(expected, fresh)) {
    delete fresh;
    return *expected;
  }
  return *fresh;
}

// Ends processes that are no longer counted as idle, and counts them out.
void end_workers(State& s, std::vector<Worker>& gone) {
  if (gone.empty()) return;
  for (Worker& w : gone) end_worker(w);
  {
    std::lock_guard<std::mutex> lock(s.mutex);
    s.live -= gone.size();
  }
  gone.clear();
  s.freed.notify_all();
}

// Makes a process in a place already counted in `live`; a failure gives
// the place back.
Worker spawn_counted(State& s, const SolverLaunch& launch, std::string& why) {
  Worker w = s.spawner.spawn(launch, why);
  if (!w.valid()) {
    {
      std::lock_guard<std::mutex> lock(s.mutex);
      --s.live;
    }
    s.freed.notify_all();
  }
  return w;
}

// A process for one solve: an idle one that is alive and whose descriptor
// is still its socket (one that is not is ended, its descriptor number
// left alone), or a new one while fewer than the cap live; else waits for
// one, the calling thread's stop flag checked meanwhile.
Worker take_worker(State& s, const SolverLaunch& launch, std::string& why) {
  // those found dead are ended and counted out on every way out, a stop
  // while waiting included
  struct Gone {
    State& s;
    std::vector<Worker> workers;
    ~Gone() { end_workers(s, workers); }
  } dead{s, {}};
  std::vector<Worker>& gone = dead.workers;
  std::unique_lock<std::mutex> lock(s.mutex);
  for (;;) {
    while (!s.idle.empty()) {
      Worker w = s.idle.back();
      s.idle.pop_back();
      // a dead one is seen through its pidfd, without reaping it here
      if (!solve::child_ended(w.child) && still_ours(w)) {
        lock.unlock();
        end_workers(s, gone);
        return w;
      }
      gone.push_back(w);
    }
    if (s.live < s.cap) {
      ++s.live;
      lock.unlock();
      end_workers(s, gone);
      return spawn_counted(s, launch, why);
    }
    if (!gone.empty()) {
      lock.unlock();
      end_workers(s, gone);
      lock.lock();
      continue;
    }
    s.freed.wait_for(lock, std::chrono::milliseconds(50));
    lock.unlock();
    core::check_stop();
    lock.lock();
  }
}

// A process that answered, back among the idle ones when the solves seen
// lately need it, else ended; idle ones beyond that need are ended too.
void give_back(State& s, Worker w) {
  std::vector<Worker> gone;
  {
    std::lock_guard<std::mutex> lock(s.mutex);
    s.note_busy();
    s.idle.push_back(w);
    while (s.idle.size() > s.peak) {
      gone.push_back(s.idle.front());
      s.idle.erase(s.idle.begin());
    }
  }
  s.freed.notify_all();
  end_workers(s, gone);
}

// Ends a process taken for a solve that did not end in an answer.
void end_taken(State& s, Worker& w) {
  if (!w.valid()) return;
  std::vector<Worker> gone{w};
  w = Worker{};
  end_workers(s, gone);
}

// What the solver wrote to its standard error, in a line: a Python that
// cannot start says why in a block that begins "Fatal Python error" (after
// its path configuration and before its threads), which is taken; else the
// first line and, after a longer text, the last one (an exception's), or
// nothing.
std::string error_lines(const solve::HeldFd& errors) {
  if (!errors.still_ours()) return {};
  std::string text(64 << 10, '\0');
  const ssize_t n = ::pread(errors.fd(), text.data(), text.size(), 0);
  if (n <= 0) return {};
  text.resize(static_cast<std::size_t>(n));
  std::vector<std::string> lines;  // empty ones kept: they end a block
  for (std::size_t at = 0; at < text.size();) {
    std::size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(at, std::min<std::size_t>(end - at, 300));
    while (!line.empty() && std::isspace(static_cast<unsigned char>(line.back()))) line.pop_back();
    lines.push_back(std::move(line));
    at = end + 1;
  }
  std::vector<std::string> taken;
  const auto fatal = std::find_if(lines.begin(), lines.end(),
                                  [](const std::string& l) { return l.rfind("Fatal Python error", 0) == 0; });
  if (fatal != lines.end()) {
    for (auto it = fatal; it != lines.end() && !it->empty() && taken.size() < 4; ++it) taken.push_back(*it);
  } else {
    for (const std::string& line : lines)
      if (!line.empty()) taken.push_back(line);
    if (taken.size() > 2) taken = {taken.front(), "...", taken.back()};
  }
  std::string out;
  for (const std::string& line : taken) out += (out.empty() ? "" : " | ") + line;
  return out;
}

std::string how_it_ended(const solve::ChildEnd& end, const std::string& errors) {
  std::string text;
  if (end.known && end.signaled) {
    const char* what = ::sigdescr_np(end.code);
    text = "the solver ended by signal " + std::to_string(end.code) + (what ? std::string(" (") + what + ")" : "") +
           " before it gave a result";
  } else if (end.known) {
    text = "the solver ended with status " + std::to_string(end.code) + " before it gave a result";
  } else {
    text = "the solver ended before it gave a result";
  }
  if (!errors.empty()) text += ": " + errors;
  return text;
}

std::uint64_t little_endian(const char* data) {
  std::uint64_t v = 0;
  for (int k = 7; k >= 0; --k) v = v << 8 | static_cast<unsigned char>(data[k]);
  return v;
}

// The answer's head: eight integers and five doubles (see kProgram).
constexpr std::size_t kAnswerHead = 13 * 8;
constexpr std::size_t kMostText = 1 << 20;

// Reads an answer (without its length) into `a`; false when it does not
// keep the layout (a process that does not is not trusted again).
bool decode_answer(const char* in, std::size_t size, std::size_t columns, SolverAnswer& a) {
  if (size < kAnswerHead) return false;
  auto integer = [&](std::size_t k) { return static_cast<std::int64_t>(little_endian(in + 8 * k)); };
  auto real = [&](std::size_t k) { return std::bit_cast<double>(little_endian(in + 8 * k)); };
  const std::int64_t kind = integer(0), flags = integer(4), text = integer(5), count = integer(6),
                     notes = integer(7);
  if ((kind != 0 && kind != 1) || (flags & ~std::int64_t{15}) != 0 || text < 0 ||
      static_cast<std::uint64_t>(text) > kMostText || notes < 0 || static_cast<std::uint64_t>(notes) > kMostText)
    return false;
  const bool has_x = kind == 0 && (flags & 1);
  if (count != (has_x ? static_cast<std::int64_t>(columns) : 0)) return false;
  if (size != kAnswerHead + static_cast<std::size_t>(text) + static_cast<std::size_t>(notes) +
                  8 * static_cast<std::size_t>(count))
    return false;
  std::string message(in + kAnswerHead, static_cast<std::size_t>(text));
  if (kind == 1) {
    a.kind = SolverAnswer::Kind::kError;
    a.text = std::move(message);
    return true;
  }
  SolveResult& r = a.result;
  r.status = integer(1);
  if (r.status < 0 || r.status > 4) return false;
  r.message = std::move(message);
  r.nit = integer(2);
  r.has_crossover_nit = (flags & 4) != 0;
  r.crossover_nit = r.has_crossover_nit ? integer(3) : 0;
  r.has_fun = (flags & 2) != 0;
  r.fun = r.has_fun ? real(8) : SolveResult::kNaN;
  r.began = real(9);
  r.ended = real(10);
  r.mip_dual_bound = real(11);
  r.mip_gap = real(12);
  r.spent = (flags & 8) != 0;
  r.notes.assign(in + kAnswerHead + static_cast<std::size_t>(text), static_cast<std::size_t>(notes));
  r.has_x = has_x;
  r.x.resize(static_cast<std::size_t>(count));
  const char* values = in + kAnswerHead + static_cast<std::size_t>(text) + static_cast<std::size_t>(notes);
  if constexpr (std::endian::native == std::endian::little) {
    if (count) std::memcpy(r.x.data(), values, 8 * r.x.size());
  } else {
    for (std::size_t j = 0; j < r.x.size(); ++j) r.x[j] = std::bit_cast<double>(little_endian(values + 8 * j));
  }
  a.kind = SolverAnswer::Kind::kResult;
  return true;
}

}  // namespace

const char* solver_program() { return program_text().c_str(); }

PrestartedSolver::PrestartedSolver() {
  State& s = the_state();
  {
    std::lock_guard<std::mutex> lock(s.mutex);
    if (!s.idle.empty()) {
      // the one the solve will take (unless another thread's takes it
      // first) waits for the request awake
      wake(s.idle.back());
      return;
    }
    if (s.live >= s.cap) return;
  }
  const std::shared_ptr<const SolverLaunch> launch = SolverLaunch::current();
  if (launch->python.empty()) return;
  {
    std::lock_guard<std::mutex> lock(s.mutex);
    if (s.live >= s.cap) return;
    ++s.live;
  }
  Worker w;
  {
    pyb::gil_scoped_release nogil;
    std::string why;
    w = spawn_counted(s, *launch, why);
  }
  if (!w.valid()) return;
  pid_ = w.child.pid;
  {
    std::lock_guard<std::mutex> lock(s.mutex);
    s.idle.push_back(w);  // for this thread's solve: kept whatever the recent need
  }
  s.freed.notify_all();
}

PrestartedSolver::~PrestartedSolver() {
  if (pid_ < 0 || !core::stop_requested()) return;
  State& s = the_state();
  Worker w;
  {
    std::lock_guard<std::mutex> lock(s.mutex);
    for (auto it = s.idle.begin(); it != s.idle.end(); ++it) {
      if (it->child.pid == pid_) {
        w = *it;
        s.idle.erase(it);
        break;
      }
    }
  }
  end_taken(s, w);
}

// How long a caller told that the answer is near waits for it awake.
constexpr auto kAwakeAtMost = std::chrono::milliseconds(5);

// The most request pieces handed to one sendmsg (a request has eleven).
constexpr std::size_t kPiecesAtOnce = 16;

SolverAnswer solve_in_solver_process(const SolverLaunch& launch, const std::vector<RequestPiece>& request,
                                     std::size_t columns, const std::function<void()>& sent_work) {
  SolverAnswer result;
  if (launch.python.empty()) {
    result.text = "the solver cannot start: this Python does not name its interpreter (sys.executable)";
    return result;
  }
  State& s = the_state();
  // counted among the solves under way until it returns
  struct Busy {
    State& s;
    explicit Busy(State& state) : s(state) {
      std::lock_guard<std::mutex> lock(s.mutex);
      ++s.busy;
      s.note_busy();
    }
    ~Busy() {
      std::lock_guard<std::mutex> lock(s.mutex);
      --s.busy;
    }
  } busy{s};
  // Ends the process on every way out but an answer: a stop, an error.
  struct Held {
    State& s;
    Worker w;
    ~Held() { end_taken(s, w); }
  };
  std::string why;
  Held held{s, take_worker(s, launch, why)};
  if (!held.w.valid()) {
    result.text = "the solver process could not be started: " + why;
    return result;
  }

  // the answer's length bounds what is read: its head, a message, x
  const std::size_t most = 8 + kAnswerHead + kMostText + 8 * columns;
  std::size_t piece = 0, sent = 0;  // the next byte to send
  std::string in;
  std::size_t have = 0, whole = 0;  // bytes in; the answer's length with its own, once known
  bool unreadable = false;          // an answer that does not keep the layout
  bool lost = false;                // the descriptor was closed under the solve
  bool worked = false;              // the caller's own work once the request is sent, done
  // Told that the answer is near, the caller waits for it awake until
  // then (a thread asleep in poll takes a while to wake).
  std::chrono::steady_clock::time_point awake_until{};
  for (;;) {
    core::check_stop();
    // the descriptor is the solver's no more (the caller closed it): its
    // number is not touched again
    if (!still_ours(held.w)) {
      lost = true;
      break;
    }
    while (piece < request.size() && sent == request[piece].size) {
      ++piece;
      sent = 0;
    }
    const bool sending = piece < request.size();
    if (!sending && !worked) {
      worked = true;
      if (sent_work) sent_work();
    }
    pollfd p{held.w.fd(), static_cast<short>(POLLIN | (sending ? POLLOUT : 0)), 0};
    const bool awake = awake_until != std::chrono::steady_clock::time_point{} &&
                       std::chrono::steady_clock::now() < awake_until;
    const int ready = ::poll(&p, 1, awake ? 0 : 50);
    if (ready < 0 && errno != EINTR) break;
    if (ready <= 0) continue;
    if (p.revents & POLLNVAL) {
      lost = true;
      break;
    }
    if (sending && (p.revents & POLLOUT)) {
      // every piece left in one call, so that a small request reaches the
      // solver at once (not one wake-up of it per piece)
      iovec parts[kPiecesAtOnce];
      msghdr message{};
      message.msg_iov = parts;
      for (std::size_t k = piece, from = sent; k < request.size() && message.msg_iovlen < kPiecesAtOnce;
           ++k, from = 0) {
        parts[message.msg_iovlen++] = {const_cast<char*>(static_cast<const char*>(request[k].data)) + from,
                                       request[k].size - from};
      }
      ssize_t n = ::sendmsg(held.w.fd(), &message, MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n > 0) {
        for (; n > 0 && piece < request.size(); ++piece, sent = 0) {
          const std::size_t left = request[piece].size - sent;
          if (static_cast<std::size_t>(n) < left) {
            sent += static_cast<std::size_t>(n);
            break;
          }
          n -= static_cast<ssize_t>(left);
        }
      } else if (errno != EAGAIN && errno != EINTR) {
        piece = request.size();  // it stopped reading: its end shows below
      }
    }
    if (p.revents & (POLLIN | POLLHUP | POLLERR)) {
      // A small answer in one read, into a buffer under 1 KiB: the C
      // library serves a larger one only after sweeping up every small
      // block the generation freed, a cost paid on every solve.
      const std::size_t room = std::max<std::size_t>(whole > have ? whole - have : 0, 960);
      if (in.size() < have + room) in.resize(have + room);
      const ssize_t n = ::recv(held.w.fd(), in.data() + have, room, MSG_DONTWAIT);
      if (n > 0) {
        have += static_cast<std::size_t>(n);
        // an answer of length 0 before the answer: it is near
        while (!whole && have >= 8 && little_endian(in.data()) == 0) {
          std::memmove(in.data(), in.data() + 8, have - 8);
          have -= 8;
          awake_until = std::chrono::steady_clock::now() + kAwakeAtMost;
        }
        if (!whole && have >= 8) {
          const std::uint64_t length = little_endian(in.data());
          if (length > most - 8) {
            unreadable = true;
            break;
          }
          whole = static_cast<std::size_t>(length) + 8;
        }
        if (whole && have >= whole) {
          if (have > whole || !decode_answer(in.data() + 8, whole - 8, columns, result)) {
            result = SolverAnswer{};
            unreadable = true;
            break;
          }
          // a process whose HiGHS was left in a presolve that does not end
          // is ended, not kept
          if (result.kind == SolverAnswer::Kind::kResult && result.result.spent) {
            end_taken(s, held.w);
          } else {
            give_back(s, held.w);
          }
          held.w = Worker{};
          return result;
        }
      } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
        break;
      }
    }
  }
  // The process ended (or its socket failed, or is gone, or it answered
  // out of its layout) before the whole answer was in: how it ended, once
  // it has (a process that lingers is ended).
  held.w.socket.close();
  if (!unreadable && !lost) solve::wait_child_end(held.w.child, 2000);
  // a Python that could not start says why on its standard error
  const std::string errors = error_lines(held.w.errors);
  const solve::ChildEnd end = end_worker(held.w);
  held.w = Worker{};
  {
    std::lock_guard<std::mutex> lock(s.mutex);
    --s.live;
  }
  s.freed.notify_all();
  result.kind = SolverAnswer::Kind::kNone;
  result.text = unreadable      ? "the solver gave an answer that could not be read"
                : lost          ? "the solver's socket was closed by this process during the solve"
                                : how_it_ended(end, end.known && !end.signaled && end.code != 0 ? errors : "");
  // one in its place at once, for the next solve
  bool room = false;
  {
    std::lock_guard<std::mutex> lock(s.mutex);
    if (s.live < s.cap && s.idle.empty()) {
      ++s.live;
      room = true;
    }
  }
  if (room) {
    Worker fresh = spawn_counted(s, launch, why);
    if (fresh.valid()) give_back(s, fresh);
  }
  return result;
}

}  // namespace ostrel::py

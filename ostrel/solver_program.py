"""The program of a solver process (src/solve/solver_process.cpp starts
it): a fresh Python, started with the caller's interpreter flags, /dev/null
on descriptors 0 and 1, its error file on 2, its socket on 3 and no other
descriptor, that loads highspy once and answers requests until its socket
closes. Its bootstrap reads this text and then the text of the solve steps
(ostrel/milp_steps.py) from the socket, and runs this text as the main
module; main() makes the steps a module of their own (`steps`), whose
functions run as they are, the native checks passed to them as an argument.
It ignores Ctrl-C (the process that started it decides what ends), dies
with that process's thread that made it and never dumps core.

A request is a head of eleven 64-bit integers and two doubles (fault, n
columns, m_ub rows, m_eq rows, nonzeros, mip, s strict rows, k entries of
the default big-M, r runs of rows of one statement, the bytes of the
statements' places, the objective's sign (-1 for a maximum); the
objective's offset and the default big-M's box width), then the arrays,
doubles first so that each stays aligned: cost, column lower and upper
bounds (n each), row lower and upper bounds (m = m_ub + m_eq each: the <=
rows first, as linprog orders them), the matrix values (nonzeros), the
entries of the default big-M (4k: row, column, coefficient and side per
unit of the width) and the strict rows (4s: row, column, on, margin), then
32-bit integers: the row starts (m + 1), the column indices (nonzeros),
for a MILP the integrality (n), the runs (4r: half, first, end, statement),
and last the places (each text its 32-bit length and its UTF-8 bytes, a
location, a context and a box per statement).

Before a request the caller may send one byte, 0xFF, which tells the
process that the request is being made (it then waits for it awake, for a
few milliseconds at most). Before its answer the process may send an
answer of length 0, which tells the caller that the answer is near.

The answer is its length (8 bytes, not counting itself), then a head of
eight 64-bit integers and five doubles, all little-endian (kind: 0 a
result, 1 an error; status; nit; crossover_nit; flags: 1 x given, 2 fun
given, 4 crossover_nit given, 8 the process is spent; the message's length
in bytes; x's length; the notes' length in bytes; then fun, began, ended,
mip_dual_bound, mip_gap), then the message (UTF-8), the notes (UTF-8) and
x's values (doubles). A result's fields are those of linprog's result,
made the way linprog makes them (its checks of the input and of HiGHS's
answer, its statuses and messages; a MILP's also its dual bound and gap);
an error carries its text as the message. An LP that linprog calls status 4
is sought once more without presolve (milp_retried, as the exported script
does); a MILP takes the solve steps (milp_solve), whose notes say which
step gave the answer and warn of what was measured. A presolve that spends
more CPU time than a limit tied to the model's size is left spinning, the
model solved without it, and the process, spent, ends after it answers.
Nothing in the answer is ever run or built into objects by the reader: it
is read as numbers and bytes and checked against this layout.

`fault` is for tests only (the environment variable
OSTREL_TEST_SOLVER_FAULT of the solving process): 1 ends the solver process
by SIGSEGV instead of solving, 2 makes it spin for ever; 3 makes a watched
presolve wait SLOW_PRESOLVE_SECONDS (wall time, no CPU) once it has begun,
4 makes it spin for ever.
"""
import math, os, signal, struct, sys

HEAD = struct.Struct("<11q2d")
WAKE, WAKE_SECONDS = 0xFF, 0.005
NEAR = bytes(8)  # an answer of length 0: the answer is near
ANSWER = struct.Struct("<q8q5d")  # the answer's length, then its head
SITE = struct.Struct("<I")
NAN = float("nan")
MOST_TEXT = 1 << 20  # bytes of a message (the reader takes no more)
LENT_SIZE = 20000  # a model this size (columns, rows, nonzeros) is solved on the process's own HiGHS object
KEPT_BODY = 16 << 20  # bytes of a request's body whose memory is kept for the next request
SLOW_PRESOLVE, ENDLESS_PRESOLVE = 3, 4  # the test faults of a watched presolve (see above)
SLOW_PRESOLVE_SECONDS = 3.0  # longer than the CPU time the watchdog allows a small model's presolve

steps = None  # the solve steps (ostrel/milp_steps.py) as a module, loaded by main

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
                watch["presolve"] = watch["cpu"]()
                fault = watch.get("fault")
                if fault == SLOW_PRESOLVE:
                    time.sleep(SLOW_PRESOLVE_SECONDS)
                while fault == ENDLESS_PRESOLVE:
                    pass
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

def thread_cpu_clock():
    # A function that reads the CPU time of the calling thread, from any
    # thread; the process's CPU time where threads cannot be told apart.
    import threading, time
    try:
        clock = time.pthread_getcpuclockid(threading.get_ident())
        time.clock_gettime(clock)
    except (AttributeError, OSError):
        return time.process_time
    return lambda: time.clock_gettime(clock)

class Watchdog:
    # A presolve that does not end (HiGHS 1.16 spins on some scaled rows,
    # and its presolve heeds neither the time limit nor an interrupt): a
    # thread of this process looks at the presolve under way ten times a
    # second; one that has spent more CPU time than a limit tied to the
    # model's size has the request taken over here, solved again without
    # presolve, answered, and the process (its HiGHS still spinning) ended.
    # CPU time, not the time passed: a process that gets little of the CPU
    # (a quota, a busy machine) makes a presolve slow, not endless. The
    # presolve runs in the thread that made the watchdog (the solving one),
    # whose CPU time is read. The request is answered once: by the thread
    # that claims it first.
    def __init__(self, channel, np):
        import threading
        self.channel, self.np, self.lock, self.job = channel, np, threading.Lock(), None
        self.cpu = thread_cpu_clock()
        threading.Thread(target=self.look, daemon=True).start()

    def watch(self, seconds, redo):
        # `seconds` of the solving thread's CPU time
        job = {"watch": {"seconds": seconds, "presolve": None, "cpu": self.cpu}, "redo": redo, "claimed": False}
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
            if since is None or self.cpu() - since <= job["watch"]["seconds"] or not self.claim(job):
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
        # (the problem's model gives the cost and the rows' layout: the
        # request's own for the MILP and its polish, the steps' own for the
        # relaxations that prove an answer)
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
        fields = vars(steps.milp_retried(lambda options: run(lp, False, options), {}))
        notes = []
    else:
        # (the runs made whole numbers only where an answer's rows break)
        marks = marks.reshape(-1, 4).tolist()
        model = steps.MilpModel(c, offset, lower, upper, integrality, start, index, value, m_ub, row_upper,
                                runs.reshape(-1, 4), marks[:len(marks) - strict], big_m, marks[len(marks) - strict:],
                                native=AID)
        res, note, warnings = steps.milp_solve(run, model, sites, float(sign), 0.0)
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

def load_steps(text):
    # the solve steps' text as a module of their own
    import types
    module = types.ModuleType("milp_steps")
    module.__file__ = "ostrel/milp_steps.py"
    exec(compile(text, module.__file__, "exec"), module.__dict__)
    return module

def main(steps_size, parent):
    # (the caller's process is `parent`; the solve steps' text, `steps_size`
    # bytes, follows this program's on the socket)
    global AID, THREADS, steps
    import ctypes, resource, time
    signal.signal(signal.SIGINT, signal.SIG_IGN)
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
    text = bytearray(steps_size)
    if not read_into(channel, memoryview(text)):
        return
    steps = load_steps(bytes(text))
    del text
    watchdog = highs = kept = None
    head = bytearray(HEAD.size)
    while read_head(channel, head):
        fault, n, m_ub, m_eq, nnz, mip, strict, marks, runs, sites, sign, offset, big_m = HEAD.unpack(head)
        m = m_ub + m_eq
        sizes = [(8 * n, "d")] * 3 + [(8 * m, "d")] * 2 + [(8 * nnz, "d"), (32 * (marks + strict), "d"),
                                                          (4 * (m + 1), "i"), (4 * nnz, "i"),
                                                          (4 * n if mip else 0, "i"), (16 * runs, "i"), (sites, "b")]
        # (the body read into the memory of the last one where it fits and
        # is not large: a new one's pages cost a fault each when written)
        whole = sum(size for size, _ in sizes)
        if kept is None or len(kept) < whole:
            kept = None
            kept = bytearray(whole)
        body = memoryview(kept)[:whole]
        if len(kept) > KEPT_BODY:
            kept = None
        if not read_into(channel, body):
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
                    job["watch"]["fault"] = fault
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

if __name__ == "__main__":
    main(int(sys.argv[3]), int(sys.argv[4]))

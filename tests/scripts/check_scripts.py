"""The project's own scripts, each run from a scratch copy of the tree with the steps it calls
stubbed (so nothing is installed, built or tested here):

- scripts/run --help prints the main job's options at once: no set-up, no build first.
- .ci/run on a fresh 2-core machine with no pass recorded, after a suite that printed the build and
  test times of such a machine (build 20m41s, tests 38m19s): a sanitizer pass took 15m16s there
  (build 11m23s, tests 3m45s). With the 20 minutes a run then has left (the budget less the hour the
  suite took) it starts the pass; with 15 minutes left it leaves the pass out.

    check_scripts.py SOURCE_DIR"""
import os
import shutil
import stat
import subprocess
import sys
import tempfile

source = sys.argv[1]
failures = []


def check(condition, what):
    print(("ok   " if condition else "FAIL ") + what)
    if not condition:
        failures.append(what)


def write(path, text, executable=False):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w") as f:
        f.write(text)
    if executable:
        os.chmod(path, os.stat(path).st_mode | stat.S_IXUSR)


def copy(tree, relative):
    os.makedirs(os.path.dirname(os.path.join(tree, relative)), exist_ok=True)
    shutil.copy(os.path.join(source, relative), os.path.join(tree, relative))


def run_help(scratch):
    tree = os.path.join(scratch, "run")
    steps = os.path.join(scratch, "run-steps")
    for relative in ("scripts/run", "scripts/main_job.py", "scripts/store_settings.py", "tests/host/carvelin.py"):
        copy(tree, relative)
    write(os.path.join(tree, "scripts", "setup"), 'echo setup >> "%s"\n' % steps)
    write(os.path.join(tree, "scripts", "build_env"), 'JOBS=2\nstrandel_configure() { echo configure >> "%s"; }\n' % steps)
    bin_dir = os.path.join(scratch, "bin")
    write(os.path.join(bin_dir, "cmake"), '#!/bin/sh\necho build >> "%s"\n' % steps, executable=True)
    env = dict(os.environ, PATH=bin_dir + os.pathsep + os.environ["PATH"])
    for word in ("--help", "-h"):
        done = subprocess.run(["bash", os.path.join(tree, "scripts", "run"), word], capture_output=True, text=True,
                              env=env, timeout=60)
        taken = open(steps).read().split() if os.path.exists(steps) else []
        check(done.returncode == 0 and "--store" in done.stdout and "--run-folder" in done.stdout,
              "scripts/run %s prints the options (exit %d): %r" % (word, done.returncode, done.stdout[-300:]))
        check(not taken, "scripts/run %s neither sets up nor builds first: %r" % (word, taken))
        if os.path.exists(steps):
            os.remove(steps)


def ci_fresh_machine(scratch):
    tree = os.path.join(scratch, "ci")
    copy(tree, ".ci/run")
    write(os.path.join(tree, "scripts", "test"), 'echo "times (2 jobs): build 20m41s, tests 38m19s"\n')
    # The run so far takes no time here: the budget is the room a run has left after that suite.
    for minutes_left, starts in (("20", True), ("15", False)):
        passes = os.path.join(scratch, "passes" + minutes_left)
        write(os.path.join(tree, "scripts", "sanitize"), 'echo "$PASSES" >> "%s"\n' % passes)
        env = dict(os.environ, CI_BUDGET_MINUTES=minutes_left, CI_PASS_RECORDS=os.path.join(scratch, "records" + minutes_left),
                   CI_SANITIZER_PASSES="asan")
        done = subprocess.run(["bash", os.path.join(tree, ".ci", "run")], capture_output=True, text=True, env=env,
                              timeout=60)
        ran = open(passes).read().split() if os.path.exists(passes) else []
        said = " ".join(line for line in done.stdout.splitlines() if "left out" in line)
        check(done.returncode == 0, ".ci/run ends well (exit %d): %s" % (done.returncode, done.stdout[-500:]))
        check(("asan" in ran) == starts, ".ci/run on a fresh machine with %s minutes left %s the AddressSanitizer "
              "pass: ran %r; %s" % (minutes_left, "starts" if starts else "leaves out", ran, said))


with tempfile.TemporaryDirectory() as scratch:
    run_help(scratch)
    ci_fresh_machine(scratch)
print("scripts: %d failed" % len(failures))
sys.exit(1 if failures else 0)

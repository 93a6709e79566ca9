"""What the hand checks of tools/checks share: the -j option and the
outcome of named GoogleTest tests run with extra environment variables."""
import os
import re
import subprocess


def take_jobs_option(args, default=4):
    """Removes "-j N" from args (a list) and returns N, or the default."""
    if "-j" in args:
        i = args.index("-j")
        jobs = int(args[i + 1])
        del args[i:i + 2]
        return jobs
    return default


def test_outcomes(binary, tests, extra_env):
    """Runs the named tests of one test binary; returns its standard output
    and, per test, "pass", "FAIL", "skip" or "?" (not reported)."""
    env = dict(os.environ, **extra_env)
    p = subprocess.run([binary, "--gtest_filter=" + ":".join(tests)], env=env, capture_output=True, text=True)
    marks = {"pass": r"\[       OK \] ", "FAIL": r"\[  FAILED  \] ", "skip": r"\[  SKIPPED \] "}
    result = {}
    for t in tests:
        result[t] = "?"
        for word, mark in marks.items():
            if re.search(r"^" + mark + re.escape(t) + r"\b", p.stdout, re.M):
                result[t] = word
                break
    return p.stdout, result

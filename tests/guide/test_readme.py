"""The README's examples, run as they are written, one after the other in one
shell, from the top of the tree with a home folder of their own; what each
prints on standard output is compared with the block shown after it.

A block to run is a ```sh fence right after a line <!-- example -->; its
expected output a ```text fence right after <!-- output -->, following it. In
an expected output a line "..." stands for any number of lines and "..."
within a line for any text; blanks at the ends of lines do not count (editors
drop them)."""
import os
import re
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
TREE = os.path.normpath(os.path.join(HERE, "..", ".."))
README = os.path.join(TREE, "README.md")
BIN = os.environ.get("ZV_BIN_DIR", os.path.join(TREE, "build", "bin"))
MARKER = "@@zv-guide-block %d@@"


def fences(lines):
    """(kind, first line number, text) of every marked fence, in order."""
    found = []
    i = 0
    while i < len(lines):
        mark = lines[i].strip()
        if mark in ("<!-- example -->", "<!-- output -->"):
            kind = "example" if mark == "<!-- example -->" else "output"
            opening = "```sh" if kind == "example" else "```text"
            if i + 1 >= len(lines) or lines[i + 1].strip() != opening:
                raise ValueError("line %d: %s is not followed by %s" % (i + 1, mark, opening))
            end = i + 2
            while end < len(lines) and lines[end].strip() != "```":
                end += 1
            if end == len(lines):
                raise ValueError("line %d: the fence is not closed" % (i + 2))
            found.append((kind, i + 3, "".join(lines[i + 2:end])))
            i = end
        i += 1
    return found


def examples(text):
    """[(line, script, expected output or None)] in the README's order."""
    blocks = []
    for kind, line, body in fences(text.splitlines(keepends=True)):
        if kind == "example":
            blocks.append([line, body, None])
        elif not blocks or blocks[-1][2] is not None:
            raise ValueError("line %d: an output block without its example" % line)
        else:
            blocks[-1][2] = body
    return [tuple(b) for b in blocks]


def matches(expected, actual):
    """Whether the lines match, "..." standing for any lines or any text."""
    def line_matches(pattern, line):
        parts = [re.escape(p) for p in pattern.rstrip().split("...")]
        return re.fullmatch(".*".join(parts), line.rstrip()) is not None

    def from_here(e, a):
        if e == len(expected):
            return a == len(actual)
        if expected[e] == "...":
            return any(from_here(e + 1, k) for k in range(a, len(actual) + 1))
        return a < len(actual) and line_matches(expected[e], actual[a]) and from_here(e + 1, a + 1)

    return from_here(0, 0)


class ReadmeExamples(unittest.TestCase):
    def test_every_command_has_a_worked_example(self):
        with open(README) as f:
            scripts = "".join(b[1] for b in examples(f.read()))
        for command in ("program", "erase", "eraseall", "download", "writeefuse", "reset",
                        "generate", "device", "load", "dump", "help"):
            self.assertRegex(scripts, r"ZV8xxx_console %s\b" % command)
        for tool in ("ZV8xxx_product_info", "ZV8xxx_encrypt_signature --operation sign",
                     "ZV8xxx_encrypt_signature --operation encryptandsign",
                     r"make-sample-firmware\.py.*--wrap"):
            self.assertRegex(scripts, tool)

    def test_signing_tool_exit_codes_follow_its_enum(self):
        # The README's table lists the codes of ExitCode, in its order.
        with open(README) as f:
            text = f.read()
        table = text[text.index("`ZV8xxx_encrypt_signature` says nothing"):]
        table = table[:table.index("\n## ")]
        listed = [int(m) for m in re.findall(r"^\| (-?\d+) \| \d+ \|", table, re.M)]
        with open(os.path.join(TREE, "fw_encrypt_signature", "main.cpp")) as f:
            source = f.read()
        enum = source[source.index("enum ExitCode"):]
        enum = enum[:enum.index("};")]
        codes = []
        for value in re.findall(r"^\s*kExit\w+ = (-?\d+),", enum, re.M):
            if int(value) not in codes:
                codes.append(int(value))
        self.assertGreater(len(codes), 10)
        self.assertEqual(listed, codes)

    def test_the_matcher(self):
        self.assertTrue(matches(["a", "...", "d"], ["a", "b", "c", "d"]))
        self.assertTrue(matches(["a", "...", "d"], ["a", "d"]))
        self.assertTrue(matches(["I... done"], ["I0101 12:00 x.cpp:3] done"]))
        self.assertFalse(matches(["a", "d"], ["a", "b", "d"]))
        self.assertFalse(matches(["a."], ["ab"]))  # only "..." is a wildcard

    def test_examples_run_as_written(self):
        with open(README) as f:
            blocks = examples(f.read())
        self.assertGreater(len(blocks), 10)
        script = ["set -eu"]
        for i, (line, body, _) in enumerate(blocks):
            # A sanitizer build tests its own programs: the one path of the
            # set-up names that build's folder instead.
            if BIN != os.path.join(TREE, "build", "bin"):
                body = body.replace('"$tree/build/bin', '"%s' % BIN)
            script += ["echo '%s'" % (MARKER % i), "echo '%s' >&2" % (MARKER % i), body]
        with tempfile.TemporaryDirectory(prefix="zvguide-") as home:
            env = {k: v for k, v in os.environ.items() if not k.startswith("ZV8XXX_")}
            env.update(HOME=home, TERM="dumb", LC_ALL="C.UTF-8")
            p = subprocess.run(["bash", "-c", "\n".join(script)], cwd=TREE, env=env,
                               capture_output=True, text=True, timeout=500)
        outputs = re.split(r"^@@zv-guide-block (\d+)@@\n", p.stdout, flags=re.M)
        printed = {int(outputs[k]): outputs[k + 1] for k in range(1, len(outputs) - 1, 2)}
        errors = re.split(r"^@@zv-guide-block (\d+)@@\n", p.stderr, flags=re.M)
        last = max(printed) if printed else 0
        if p.returncode != 0:
            self.fail("README line %d: the example failed (exit %d)\n%s\nstandard error:\n%s"
                      % (blocks[last][0], p.returncode, blocks[last][1], errors[-1][-3000:]))
        for i, (line, body, expected) in enumerate(blocks):
            if expected is None:
                continue
            actual = printed.get(i, "").splitlines()
            self.assertTrue(matches(expected.splitlines(), actual),
                            "README line %d: the example printed\n%s\ninstead of\n%s"
                            % (line, "\n".join(actual), expected))


if __name__ == "__main__":
    unittest.main()

#!/usr/bin/python3
"""Runs kdr740-fifo's commands with --json against virtual boards, usage errors included, and
checks that each prints one line holding one object that the published schema accepts.

With --saved SCHEMA FILE...: checks files the Link Check window saved instead; each holds one
check object that the schema accepts, with the window's events and timeline."""
import concurrent.futures
import json
import os
import signal
import subprocess
import sys
import tempfile

import jsonschema

BOARDS = ("LOOP1;CLEAN1,pattern=prbs15,rate=100,count=200000;"
          "FAULTY1,pattern=counter32,rate=100,count=300000,drop=16/100000,flip=150000;"
          "BAD1,fail=FT_SetFlowControl;REFUSES1,fail=FT_OpenEx;UART1,eeprom=uart;UART2,eeprom=uart;"
          "PACED1,pattern=counter8,rate=1;"
          "SILENT1,pattern=counter8,rate=100,count=10")

# (arguments, exit status); the object is on standard output unless the capture writes there.
CASES = [
    (["list"], 0),
    (["check", "-s", "CLEAN1", "--pattern", "prbs15", "--bytes", "100000"], 0),
    (["check", "-s", "FAULTY1", "--pattern", "counter32", "--bytes", "300000",
      "--min-rate", "0.5"], 1),
    (["check", "-s", "SILENT1", "--seconds", "30", "--stall-limit", "0.2"], 1),
    (["check", "-s", "BAD1", "--seconds", "1"], 3),
    (["check", "--location", "9-9", "--seconds", "1"], 3),
    (["check", "-s", "CLEAN1", "--bytes", "1000", "--events", "{dir}/none/events.jsonl"], 1),
    (["check", "-s", "CLEAN1", "--bytes", "1000", "--events", "/dev/full"], 1),
    (["capture", "-s", "CLEAN1", "-o", "{dir}/run.bin", "--bytes", "1000"], 0),
    (["capture", "-s", "CLEAN1", "-o", "-", "--bytes", "1000"], 0),
    (["capture", "-s", "CLEAN1", "-o", "{dir}/events.bin", "--bytes", "100000",
      "--events", "/dev/full"], 1),
    (["capture", "-s", "CLEAN1", "-o", "{dir}/none/run.bin", "--bytes", "1"], 1),
    (["capture", "-s", "REFUSES1", "-o", "{dir}/refused.bin", "--bytes", "1"], 3),
    (["send", "-s", "LOOP1", "--cr", "ping", "--expect", "ping"], 0),
    (["send", "-s", "LOOP1", "ping"], 0),
    (["send", "-s", "LOOP1", "--pattern", "prbs15", "--bytes", "100000"], 0),
    (["loopback", "-s", "LOOP1", "--pattern", "counter32", "--bytes", "100000"], 0),
    (["loopback", "-s", "LOOP1", "--pattern", "counter32"], 2),
    (["loopback", "-s", "LOOP1", "--pattern", "none", "--bytes", "1000"], 2),
    (["send", "-s", "SILENT1", "--pattern", "prbs15", "--bytes", "1000", "--min-rate",
      "1e9"], 1),
    (["send", "-s", "LOOP1", "--hex", "zz"], 2),
    (["eeprom", "-s", "UART1"], 0),
    (["eeprom", "-s", "UART1", "--set-fifo", "--backup", "{dir}/uart.bin"], 2),
    (["eeprom", "-s", "UART2", "--set-fifo", "--backup", "{dir}/uart2.bin", "--yes"], 0),
    (["eeprom", "-s", "NOSUCH1"], 3),
    (["doctor", "-s", "NOSUCH1"], 1),
    (["doctor", "-s", "REFUSES1"], 1),
    (["doctor", "-s", "LOOP1"], 0),
    # Usage errors, with and without a command they are about.
    (["bogus"], 2),
    ([], 2),
    (["check", "-s", "CLEAN1"], 2),
    (["check", "-s", "CLEAN1", "--bytes", "-1"], 2),
    (["capture", "-s", "CLEAN1", "--bytes", "1"], 2),
    (["send", "-s", "LOOP1", "--timeout", "1", "ping"], 2),
    (["eeprom", "-s", "UART1", "--force"], 2),
    (["list", "--no-such-option"], 2),
]


# A check that reports each interval and writes its events: every line of both follows the
# schema, the summary last.
SOAK = (["check", "-s", "FAULTY1", "--pattern", "counter32", "--bytes", "300000",
         "--report-every", "0.1", "--events", "{dir}/events.jsonl"], 1)
PACED_SOAK = (["check", "-s", "PACED1", "--pattern", "counter8", "--seconds", "0.35",
               "--report-every", "0.1"], 0)
# Every stream command reports its intervals alike.
INTERVALS = [
    (["capture", "-s", "PACED1", "-o", "{dir}/paced.bin", "--seconds", "0.35",
      "--report-every", "0.1"], 0),
    (["send", "-s", "LOOP1", "--pattern", "prbs15", "--seconds", "0.35", "--rate", "1",
      "--report-every", "0.1"], 0),
    (["loopback", "-s", "LOOP1", "--pattern", "prbs15", "--seconds", "0.35", "--rate", "1",
      "--report-every", "0.1"], 0),
]

# A check stopped by SIGINT half a second in: status 130, its figures so far.
STOPPED = (["check", "-s", "PACED1", "--pattern", "counter8", "--seconds", "60"], 130)


def run(binary, args, tmp, stop_after=None):
    """Runs one invocation; stop_after: seconds until SIGINT (a hung run gets it after 60 s)."""
    args = [a.replace("{dir}", tmp) for a in args]
    env = dict(os.environ, KDR740_VIRTUAL_DEVICES=BOARDS)
    env.pop("DISPLAY", None)
    with subprocess.Popen([binary] + args, env=env, stdin=subprocess.DEVNULL,
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE) as process:
        try:
            out, err = process.communicate(timeout=stop_after or 60)
        except subprocess.TimeoutExpired:
            process.send_signal(signal.SIGINT)
            out, err = process.communicate(timeout=60)
    to_stderr = "-o" in args and args[args.index("-o") + 1] == "-"
    return process.returncode, (err if to_stderr else out), args


def problems(validator, obj):
    errors = sorted(validator.iter_errors(obj), key=str)
    return "; ".join(f"{'/'.join(map(str, e.absolute_path))}: {e.message}" for e in errors[:5])


def check_lines(validator, lines, args, tmp, event_validator):
    """--report-every: interval lines, then the summary; --events: one event per line."""
    if len(lines) < 2 and ("PACED1" in args or "--rate" in args):
        raise ValueError(f"{len(lines)} lines, wanted intervals before the summary")
    for line in lines[:-1]:
        obj = json.loads(line)
        if obj.get("report") != "interval" or "exit_status" in obj:
            raise ValueError(f"not an interval line: {line}")
        if problems(validator, obj):
            raise ValueError(f"interval line: {problems(validator, obj)}")
    if "--events" in args:
        with open(os.path.join(tmp, "events.jsonl"), encoding="utf-8") as f:
            events = [json.loads(line) for line in f]
        kinds = {event["kind"] for event in events}
        if not {"held", "gap", "error"} <= kinds:
            raise ValueError(f"events file holds only {sorted(kinds)}")
        for event in events:
            if problems(event_validator, event):
                raise ValueError(f"event {event}: {problems(event_validator, event)}")


def validator_for(schema_path):
    with open(schema_path, encoding="utf-8") as f:
        schema = json.load(f)
    jsonschema.Draft202012Validator.check_schema(schema)
    return schema, jsonschema.Draft202012Validator(
        schema, format_checker=jsonschema.Draft202012Validator.FORMAT_CHECKER)


def check_saved(schema_path, paths):
    """Save Report's files: what check --json prints, plus the events and the timeline."""
    _, validator = validator_for(schema_path)
    failures = []
    for path in paths:
        try:
            with open(path, encoding="utf-8") as f:
                obj = json.load(f)
            if problems(validator, obj):
                raise ValueError(problems(validator, obj))
            missing = {"command", "exit_status", "serial", "mode", "steps", "verdict",
                       "events", "events_left_out", "timeline"} - obj.keys()
            if missing or obj["command"] != "check":
                raise ValueError(f"not a saved check report: missing {sorted(missing)}")
        except (ValueError, OSError) as e:
            failures.append(f"{path}: {e}")
    for failure in failures:
        print("FAIL", failure)
    return 1 if failures else 0


def main():
    if sys.argv[1] == "--saved":
        return check_saved(sys.argv[2], sys.argv[3:])
    binary, schema_path = sys.argv[1], sys.argv[2]
    schema, validator = validator_for(schema_path)
    event_validator = jsonschema.Draft202012Validator(
        {"$ref": "#/$defs/event", "$defs": schema["$defs"]})
    failures = []
    runs = []
    with tempfile.TemporaryDirectory() as tmp:
        # Indented output is the same object; a few cases show it, to keep the test fast.
        runs = [(args, status, ["--json"]) for args, status in CASES + [STOPPED]]
        runs += [(args, status, []) for args, status in [SOAK, PACED_SOAK] + INTERVALS]
        runs += [(args, status, ["--pretty"]) for args, status in CASES[1:2] + CASES[-3:-1]]
        # The runs are independent; side by side they take a third of the time.
        with concurrent.futures.ThreadPoolExecutor(max_workers=4) as pool:
            results = list(pool.map(
                lambda r: run(binary, r[0] + r[2], tmp, 0.5 if r[:2] == STOPPED else None),
                runs))
        for (args, status, extra), (code, text, shown) in zip(runs, results):
            name = " ".join(shown)
            try:
                lines = text.decode("utf-8").splitlines()
                if extra == ["--json"] and len(lines) != 1:
                    raise ValueError(f"{len(lines)} lines, not one")
                if extra == ["--pretty"] and len(lines) < 3:
                    raise ValueError("not indented")
                if not extra:
                    check_lines(validator, lines, args, tmp, event_validator)
                obj = json.loads(text if extra else lines[-1])
                errors = sorted(validator.iter_errors(obj), key=str)
                if errors:
                    raise ValueError("; ".join(
                        f"{'/'.join(map(str, e.absolute_path))}: {e.message}"
                        for e in errors[:5]))
                if code != status or obj["exit_status"] != code:
                    raise ValueError(f"exit status {code}, object says "
                                     f"{obj['exit_status']}, wanted {status}")
                wanted = args[0] if args and args[0] in schema["$defs"] else None
                if obj["command"] != wanted:
                    raise ValueError(f"command {obj['command']!r}, wanted {wanted!r}")
            except (ValueError, KeyError, UnicodeDecodeError) as e:
                failures.append(f"{name}: {e}\n  printed: {text[:2000]!r}")
    for failure in failures:
        print("FAIL", failure)
    print(f"{len(runs) - len(failures)} of {len(runs)} outputs valid")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())

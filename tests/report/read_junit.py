#!/usr/bin/python3
"""Reads a JUnit XML report with junitparser (the consumer many CI tools use)
and prints what it found as one JSON document on stdout, for the C++ tests
to compare. Exit 2 when junitparser is missing, 1 when the file is not read."""
import json
import sys

try:
    from junitparser import JUnitXml, Failure, Error, Properties
except ImportError:
    print("junitparser missing", file=sys.stderr)
    sys.exit(2)

xml = JUnitXml.fromfile(sys.argv[1])
suites = [xml] if xml._tag == "testsuite" else list(xml)
out = []
for suite in suites:
    s = {
        "name": suite.name,
        "tests": suite.tests,
        "failures": suite.failures,
        "errors": suite.errors,
        "time": suite.time,
        "timestamp": suite.timestamp,
        "hostname": suite.hostname,
        "properties": [[p.name, p.value] for p in suite.properties()],
        "cases": [],
    }
    for case in suite:
        r = case.result
        results = r if isinstance(r, list) else ([r] if r is not None else [])
        kind, message, typ, text = "passed", None, None, None
        for res in results:
            if isinstance(res, (Failure, Error)):
                kind = "failure" if isinstance(res, Failure) else "error"
                message, typ, text = res.message, res.type, res.text
        props = case.child(Properties)
        s["cases"].append({
            "name": case.name,
            "classname": case.classname,
            "time": case.time,
            "result": kind,
            "message": message,
            "type": typ,
            "text": text,
            "system_out": case.system_out,
            "properties": {p.name: p.value for p in props} if props is not None else {},
        })
    out.append(s)
print(json.dumps(out))

#!/usr/bin/python3
# SPDX-License-Identifier: MIT
# Reads a Prometheus text exposition on standard input with the parser of Debian's
# python3-prometheus-client and prints its samples as JSON: [{"name", "labels", "value"}].
# Exits 3 when the parser is not installed.
import json
import sys

try:
    from prometheus_client.parser import text_string_to_metric_families
except ImportError:
    sys.exit(3)

samples = []
for family in text_string_to_metric_families(sys.stdin.read()):
    for s in family.samples:
        samples.append({"name": s.name, "labels": s.labels, "value": s.value})
print(json.dumps(samples))

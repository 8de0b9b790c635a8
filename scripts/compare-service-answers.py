#!/usr/bin/env python3
"""Compares the raw answers of two builds of tablestore-local, byte for byte.

    python3 scripts/compare-service-answers.py OLD/tablestore-local NEW/tablestore-local

Both services run on loopback with in-memory databases and are sent the same requests in
the same order: the request seed corpus (fuzz/corpus/request), every route with good and
faulty bodies in each way a client may ask (HTTP/1.1 kept or closed, HTTP/1.0, HEAD,
pipelined, chunked, Expect: 100-continue), the HTTP layer's refusals (400, 404, 413, 431)
and the 503 of a service at its connection cap. Prints how many exchanges were compared
and every one whose bytes differ (an etag's random first part aside); exits 1 when any does.
"""
import os
import re
import socket
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
CORPUS = os.path.join(HERE, "..", "fuzz", "corpus", "request")
# An etag begins with a text each database draws at random: that part is left out of the
# comparison.
ETAG = re.compile(rb'("etag":")[0-9a-f]{16}-')
PATIENCE = 3.0
STATUS = re.compile(rb"HTTP/1\.1 (\d{3}) ")
STATUSES = {}  # how many answers of each status the old build gave  # seconds an exchange may take before what has arrived is taken as it is


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Service:
    def __init__(self, binary, extra):
        self.port = free_port()
        self.process = subprocess.Popen(
            [binary, "--memory", "--quiet", "--port", str(self.port)] + extra,
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline:
            try:
                socket.create_connection(("127.0.0.1", self.port), timeout=1).close()
                return
            except OSError:
                time.sleep(0.02)
        raise RuntimeError(binary + " did not start")

    def connect(self):
        return socket.create_connection(("127.0.0.1", self.port), timeout=PATIENCE)

    def stop(self):
        self.process.terminate()
        self.process.wait(timeout=10)


def answers_in(data, heads):
    """How many whole answers `data` holds; `heads` says, answer by answer, whether it
    answers HEAD (no body). Interim 100 answers are skipped."""
    count = 0
    pos = 0
    while True:
        end = data.find(b"\r\n\r\n", pos)
        if end < 0:
            return count
        head = data[pos:end].decode("latin-1")
        pos = end + 4
        if head.startswith("HTTP/1.1 100 "):
            continue
        length = 0
        for line in head.split("\r\n")[1:]:
            name, _, value = line.partition(":")
            if name.lower() == "content-length":
                length = int(value.strip())
        if count < len(heads) and heads[count]:
            length = 0
        if len(data) - pos < length:
            return count
        pos += length
        count += 1


def exchange(service, pieces, heads):
    """Sends `pieces` (one after the other, a moment apart) and reads until the service
    closes or `len(heads)` answers have arrived."""
    data = b""
    with service.connect() as s:
        for i, piece in enumerate(pieces):
            if i:
                time.sleep(0.02)
            try:
                s.sendall(piece)
            except OSError:
                break
        deadline = time.monotonic() + PATIENCE
        while answers_in(data, heads) < len(heads) and time.monotonic() < deadline:
            try:
                got = s.recv(65536)
            except socket.timeout:
                break
            except OSError:
                break
            if not got:
                break
            data += got
    return data


def request(method, target, body=b"", version="1.1", fields=()):
    if isinstance(body, str):
        body = body.encode()
    lines = ["%s %s HTTP/%s" % (method, target, version), "Host: 127.0.0.1"]
    lines += list(fields)
    if body or method in ("POST", "PUT", "DELETE"):
        lines.append("Content-Length: %d" % len(body))
    return ("\r\n".join(lines) + "\r\n\r\n").encode() + body


def corpus_requests():
    for name in sorted(os.listdir(CORPUS)):
        with open(os.path.join(CORPUS, name), "rb") as f:
            text = f.read()
        for record in text.split(b"\n===\n")[:16]:
            first, _, body = record.partition(b"\n")
            method, _, target = first.decode("latin-1").partition(" ")
            if method and target and " " not in target:
                yield method, target, body


ROW = ('{"etag": "", "fields": [{"name": "n", "type": 1, "value": "%d"}, '
       '{"name": "s", "type": 0, "value": "x%d"}], "partition": "p", "rowKey": "r%d"}')


def route_requests():
    """Every route, with good names and bodies and with faulty ones."""
    out = []
    for ns in ("ns", "n%2Fs", "", "bad%00name", "x" * 300):
        out += [("POST", "/thirdtable/namespace/%s?owner=o" % ns, b""),
                ("POST", "/thirdtable/namespace/%s" % ns, b""),
                ("GET", "/thirdtable/namespace/%s/exist" % ns, b""),
                ("GET", "/thirdtable/namespace/%s/tables?owner=o" % ns, b""),
                ("POST", "/thirdtable/table/%s/t?owner=o" % ns, b""),
                ("GET", "/thirdtable/namespace/%s/table/t" % ns, b"")]
    rows = ", ".join(ROW % (i, i, i) for i in range(50))
    bodies = [
        '{"owner": "o", "rows": [%s], "schemaVersion": 1}' % rows,
        '{"owner": "o", "rows": [%s], "schemaVersion": 1}' % (ROW % (1, 1, 1)),
        '{"owner": "o", "rows": []}', '{"owner": "o"}', "{", "[]", "", "null",
        '{"owner": "o", "rows": [{"rowKey": 5}]}',
    ]
    for body in bodies:
        out.append(("POST", "/thirdtable/table/ns/t/row/batch", body.encode()))
        out.append(("POST", "/thirdtable/table/ns/none/row/batch", body.encode()))
    for body in ('{"owner": "o", "partition": "p", "rowKeys": ["r1", "r2", "r99"]}',
                 '{"owner": "o", "partition": "p", "rowKeys": []}', '{"owner": 1}', "{"):
        out.append(("POST", "/thirdtable/table/ns/t/rowkeys", body.encode()))
    for page, size in ((1, 10), (2, 10), (1, 1000), (0, 10), (1, 0)):
        body = ('{"filterConditionList": {"condition": "MUST_PASS_ALL", "fieldFilters": '
                '[{"compareOp": "GREATER", "field": {"name": "n", "type": 1, "value": "10"}}]}, '
                '"owner": "o", "page": %d, "pageSize": %d, "partition": "p"}' % (page, size))
        out.append(("POST", "/thirdtable/table/ns/t/data", body.encode()))
    out.append(("POST", "/thirdtable/table/ns/t/data", b'{"owner": "o", "partition": "p"}'))
    for body in ('{"condition": [{"etag": "*", "fields": [{"name": "n", "type": 1, "value": "43"}],'
                 ' "force": 1, "partition": "p", "rowKey": "r1"}], "owner": "o"}',
                 '{"condition": [{"etag": "stale", "fields": [], "force": 0, "partition": "p",'
                 ' "rowKey": "r2"}], "owner": "o"}', '{"condition": 3}'):
        out.append(("PUT", "/thirdtable/table/ns/t/data/batch?owner=o", body.encode()))
    out += [("DELETE", "/thirdtable/table/ns/t/row",
             b'{"owner": "o", "partition": "p", "rowKeys": ["r1"]}'),
            ("DELETE", "/thirdtable/table/ns/t/row", b"not json"),
            ("GET", "/thirdtable/table/ns/t/row/batch", b""),
            ("GET", "/nowhere", b""), ("PATCH", "/thirdtable/namespace/ns", b""),
            ("GET", "/thirdtable/namespace/ns/tables", b""),
            ("DELETE", "/thirdtable/table/ns/t?owner=o", b""),
            ("DELETE", "/thirdtable/table/ns/t?owner=o", b""),
            ("DELETE", "/thirdtable/namespace/ns?owner=o", b""),
            ("DELETE", "/thirdtable/namespace/ns?owner=p", b"")]
    return out


def plain_cases(requests):
    """Each request asked in each way: kept, closed, HTTP/1.0 with and without keep-alive,
    and as HEAD."""
    for method, target, body in requests:
        yield [request(method, target, body)], [False]
        yield [request(method, target, body, fields=["Connection: close"])], [False]
        yield [request(method, target, body, version="1.0")], [False]
        yield [request(method, target, body, version="1.0",
                       fields=["Connection: keep-alive"])], [False]
        yield [request("HEAD", target, b"")], [True]


def http_cases():
    """The HTTP layer's own answers and the ways a request may be framed."""
    good = request("GET", "/thirdtable/namespace/h/exist")
    create = request("POST", "/thirdtable/namespace/h?owner=o")
    chunked = (b"POST /thirdtable/table/h/t/row/batch HTTP/1.1\r\nHost: x\r\n"
               b"Transfer-Encoding: chunked\r\n\r\n")
    body = b'{"owner": "o", "rows": []}'
    cases = [
        ([create], [False]),
        ([good + good + request("HEAD", "/x") + good], [False, False, True, False]),
        ([good[:10], good[10:30], good[30:]], [False]),
        ([chunked + b"%x\r\n" % len(body) + body + b"\r\n0\r\n\r\n"], [False]),
        ([chunked, b"5\r\n" + body[:5] + b"\r\n", b"%x\r\n" % (len(body) - 5) + body[5:] +
          b"\r\n0\r\n\r\n"], [False]),
        ([b"POST /thirdtable/table/h/t/row/batch HTTP/1.1\r\nHost: x\r\nExpect: 100-continue\r\n"
          b"Content-Length: %d\r\n\r\n" % len(body), body], [False]),
        ([b"GET /a HTTP/1.1\r\nHost: x\r\nContent-Length: 1\r\nContent-Length: 1\r\n\r\nx"],
         [False]),
        ([b"GET /a HTTP/1.1\r\nHost: x\r\nContent-Length: 1, 1\r\n\r\nx"], [False]),
        ([b"GET /a HTTP/1.1\r\nHost: x\r\nContent-Length: 1\r\nTransfer-Encoding: chunked\r\n\r\n"
          b"0\r\n\r\n"], [False]),
        ([b"GET /a HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: gzip\r\n\r\n"], [False]),
        ([b"GET /a HTTP/1.1\r\nHost: x\r\nContent-Length: +1\r\n\r\nx"], [False]),
        ([b"GET /a HTTP/1.1\r\n\r\n"], [False]),
        ([b"GET /a HTTP/1.1\r\nHost: x\r\nHost: y\r\n\r\n"], [False]),
        ([b"GET /a HTTP/1.0\r\n\r\n"], [False]),
        ([b"GET /a HTTP/1.1\r\nHost: x\r\nX-A: 1\r\n  folded\r\n\r\n"], [False]),
        ([b"GARBAGE\r\n\r\n"], [False]),
        ([b"GET /a HTTP/1.1\r\nHost: x\r\nX-Big: " + b"a" * (70 << 10) + b"\r\n\r\n"], [False]),
        ([b"POST /thirdtable/table/h/t/row/batch HTTP/1.1\r\nHost: x\r\n"
          b"Content-Length: %d\r\n\r\n" % (3 << 20)], [False]),
        ([chunked + (b"100000\r\n" + b"a" * 0x100000 + b"\r\n") * 3 + b"0\r\n\r\n"], [False]),
        ([chunked + (b"100000\r\n" + b"a" * 0x100000 + b"\r\n") * 3 + b"0\r\n\r\n" + good],
         [False, False]),
    ]
    return cases


def budget_cases():
    """A service that holds at most 1 MiB of answers: a getRow past it is told 503."""
    big = ", ".join('{"etag": "", "fields": [{"name": "s", "type": 0, "value": "%s"}], '
                    '"partition": "p", "rowKey": "b%d"}' % ("v" * (400 << 10), i) for i in range(3))
    keys = '{"owner": "o", "partition": "p", "rowKeys": ["b0", "b1", "b2"]}'
    for method, target, body in [
            ("POST", "/thirdtable/namespace/b?owner=o", b""),
            ("POST", "/thirdtable/table/b/t?owner=o", b""),
            ("POST", "/thirdtable/table/b/t/row/batch",
             ('{"owner": "o", "rows": [%s], "schemaVersion": 1}' % big).encode()),
            ("POST", "/thirdtable/table/b/t/rowkeys", keys.encode()),
            ("POST", "/thirdtable/table/b/t/data",
             b'{"owner": "o", "page": 1, "pageSize": 10, "partition": "p"}')]:
        yield [request(method, target, body)], [False]


def run(old, new, extra, cases):
    services = [Service(old, extra), Service(new, extra)]
    compared = 0
    differing = []
    try:
        for pieces, heads in cases:
            answers = [exchange(service, pieces, heads) for service in services]
            compared += 1
            answers = [ETAG.sub(b"\\1<etag>-", answer) for answer in answers]
            for status in STATUS.findall(answers[0]):
                STATUSES[status] = STATUSES.get(status, 0) + 1
            if answers[0] != answers[1]:
                differing.append((pieces[0][:120], answers[0][:400], answers[1][:400]))
    finally:
        for service in services:
            service.stop()
    return compared, differing


def at_the_cap(old, new):
    """A service that takes one connection, which is reading a head: a newcomer is told
    503."""
    compared = 0
    differing = []
    answers = []
    for binary in (old, new):
        service = Service(binary, ["--max-connections", "1"])
        try:
            time.sleep(0.3)  # the service has seen the probe of its start go
            holder = service.connect()
            holder.sendall(b"GET /a HTTP/1.1\r\n")
            time.sleep(0.1)
            answers.append(exchange(service, [b""], [False]))
            holder.close()
        finally:
            service.stop()
    compared += 1
    for status in STATUS.findall(answers[0]):
        STATUSES[status] = STATUSES.get(status, 0) + 1
    if answers[0] != answers[1]:
        differing.append((b"at the cap", answers[0], answers[1]))
    return compared, differing


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    old, new = sys.argv[1:]
    requests = list(corpus_requests()) + route_requests()
    total = 0
    differing = []
    for extra, cases in ((["--max-body-mib", "1"], list(plain_cases(requests)) + http_cases()),
                         (["--max-answers-mib", "1"], list(budget_cases()))):
        compared, found = run(old, new, extra, cases)
        total += compared
        differing += found
    compared, found = at_the_cap(old, new)
    total += compared
    differing += found
    for first, a, b in differing:
        print("differs:", first)
        print("  old:", a)
        print("  new:", b)
    print("answers by status:",
          ", ".join("%s x%d" % (k.decode(), v) for k, v in sorted(STATUSES.items())))
    print("%d exchanges compared, %d differ" % (total, len(differing)))
    sys.exit(1 if differing else 0)


if __name__ == "__main__":
    main()

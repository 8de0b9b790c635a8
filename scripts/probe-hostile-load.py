#!/usr/bin/env python3
"""Probes a tablestore-local executable the way an attacker would, over loopback, and
prints what it saw: the service's memory under slow readers of large pages, what
trickled bodies do to other clients, how it reads folded and Host-less heads, whether
a half-closed client is answered, and what clients that read no listTables answers or
no refusals of huge keys do to the service's memory and to a getRow beside them.

    python3 scripts/probe-hostile-load.py build/server/tablestore-local [probe ...]

Probes: readers, trickle, cap, framing, halfclose, listtables, echo (all of them when
none is named).
Each starts its own service (--memory --quiet on a free port) and stops it after.
Every wait is bounded; nothing leaves this machine.
"""
import json
import os
import re
import resource
import socket
import subprocess
import sys
import threading
import time

OWNER = "alice"


class Service:
    def __init__(self, executable, *arguments):
        self.process = subprocess.Popen(
            [executable, "--port", "0", "--memory", "--quiet", *arguments],
            stderr=subprocess.PIPE, text=True)
        line = self.process.stderr.readline()
        match = re.search(r"port (\d+)", line)
        if not match:
            raise RuntimeError("the service did not start: " + line)
        self.port = int(match.group(1))

    def memory_kib(self, field="VmRSS"):
        with open("/proc/%d/status" % self.process.pid) as status:
            for line in status:
                if line.startswith(field + ":"):
                    return int(line.split()[1])
        return 0

    def stop(self):
        self.process.terminate()
        try:
            self.process.wait(10)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()


def connect(port):
    connection = socket.create_connection(("127.0.0.1", port), timeout=30)
    connection.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    return connection


def request(method, target, body=b"", head=None):
    if isinstance(body, str):
        body = body.encode()
    fields = head if head is not None else "Host: 127.0.0.1\r\nContent-Length: %d\r\n" % len(body)
    return ("%s %s HTTP/1.1\r\n%s\r\n" % (method, target, fields)).encode() + body


def read_answer(connection, limit=1 << 30):
    """Reads one answer; returns (status, head, body), status 0 when none came."""
    data = b""
    while b"\r\n\r\n" not in data:
        try:
            piece = connection.recv(65536)
        except (socket.timeout, ConnectionError):
            piece = b""
        if not piece:
            return 0, data.decode(errors="replace"), b""
        data += piece
    head, _, body = data.partition(b"\r\n\r\n")
    head = head.decode(errors="replace")
    status = int(head.split(" ")[1])
    match = re.search(r"Content-Length: (\d+)", head, re.IGNORECASE)
    if status < 200:
        return status, head, body
    wanted = min(int(match.group(1)), limit) if match else 0
    body = bytearray(body)
    while len(body) < wanted:
        try:
            piece = connection.recv(65536)
        except (socket.timeout, ConnectionError):
            break
        if not piece:
            break
        body += piece
    return status, head, bytes(body)


def exchange(port, method, target, body=b""):
    connection = connect(port)
    try:
        connection.sendall(request(method, target, body))
        return read_answer(connection)
    finally:
        connection.close()


def make_table(port):
    exchange(port, "POST", "/thirdtable/namespace/ns?owner=" + OWNER)
    exchange(port, "POST", "/thirdtable/table/ns/t?owner=" + OWNER)


def rows_body(rows):
    return json.dumps({"owner": OWNER, "rows": rows, "schemaVersion": 1})


def row(key, value):
    return {"etag": "", "fields": [{"name": "v", "type": 0, "value": value}],
            "partition": "p", "rowKey": key}


def scan_body(page_size):
    return json.dumps({"filterConditionList": {"condition": "MUST_PASS_ALL", "fieldFilters": []},
                       "owner": OWNER, "page": 1, "pageSize": page_size, "partition": "p"})


def probe_readers(executable, readers=16, rows=10, row_mib=8):
    """Slow readers of a page of large rows: the service's memory at its peak."""
    service = Service(executable)
    try:
        make_table(service.port)
        for i in range(rows):
            status, _, body = exchange(service.port, "POST", "/thirdtable/table/ns/t/row/batch",
                                       rows_body([row("r%02d" % i, "x" * (row_mib << 20))]))
            assert status == 200 and b'"code":10000' in body, body[:200]
        before = service.memory_kib()
        statuses = []
        lock = threading.Lock()
        peak = [before]
        done = threading.Event()

        def sample():
            while not done.is_set():
                peak[0] = max(peak[0], service.memory_kib())
                time.sleep(0.02)

        def slow_reader():
            connection = connect(service.port)
            connection.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 64 << 10)
            connection.sendall(request("POST", "/thirdtable/table/ns/t/data", scan_body(rows)))
            time.sleep(3)  # reads nothing for a while, then takes its time
            status, _, _ = read_answer(connection)
            with lock:
                statuses.append(status)
            connection.close()

        sampler = threading.Thread(target=sample)
        sampler.start()
        threads = [threading.Thread(target=slow_reader) for _ in range(readers)]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join()
        done.set()
        sampler.join()
        counts = {status: statuses.count(status) for status in sorted(set(statuses))}
        print("readers: %d slow readers of a page of %d rows of %d MiB: memory %d MiB before, "
              "peak %d MiB; answers %s" % (readers, rows, row_mib, before >> 10, peak[0] >> 10,
                                          counts))
    finally:
        service.stop()


def probe_trickle(executable):
    """Four bodies that declare 128 MiB and trickle: are other bodies still served?"""
    service = Service(executable)
    try:
        make_table(service.port)
        tricklers = []
        for _ in range(4):
            connection = connect(service.port)
            connection.sendall(request("POST", "/thirdtable/table/ns/t/row/batch", head=(
                "Host: x\r\nContent-Length: %d\r\n" % (128 << 20))) + b"{")
            tricklers.append(connection)
        time.sleep(0.5)
        keys = json.dumps({"owner": OWNER, "partition": "p", "rowKeys": ["a"]})
        seen = []
        for _ in range(3):
            status, _, _ = exchange(service.port, "POST", "/thirdtable/table/ns/t/rowkeys", keys)
            seen.append(status)
            for connection in tricklers:
                connection.send(b" ")
            time.sleep(1)
        print("trickle: four bodies declaring 128 MiB, a byte a second: getRow answered %s"
              % seen)
        for connection in tricklers:
            connection.close()
    finally:
        service.stop()


def probe_cap(executable, cap=4096, count=4100):
    """More connections that trickle bodies than the cap takes: is a newcomer served?"""
    wanted = 2 * count + 256
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    if soft < wanted:
        resource.setrlimit(resource.RLIMIT_NOFILE, (min(wanted, hard), hard))
    service = Service(executable, "--max-connections", str(cap))
    try:
        make_table(service.port)
        tricklers = []
        for _ in range(count):
            connection = connect(service.port)
            try:
                connection.sendall(request("POST", "/thirdtable/table/ns/t/row/batch",
                                           head="Host: x\r\nContent-Length: 1000\r\n") + b"{")
            except OSError:
                pass  # refused at the cap
            tricklers.append(connection)
        seen = []
        for _ in range(3):
            time.sleep(1.5)
            status, _, _ = exchange(service.port, "GET", "/thirdtable/namespace/ns/exist")
            seen.append(status)
            for connection in tricklers:
                try:
                    connection.send(b" ")
                except OSError:
                    pass  # one the service closed
        print("cap: %d connections trickling bodies (a byte every 1.5 s) at the cap of %d: "
              "a newcomer answered %s" % (count, cap, seen))
        for connection in tricklers:
            connection.close()
    finally:
        service.stop()


def probe_framing(executable):
    """Folded and Host-less heads, each with a request smuggled behind it."""
    service = Service(executable)
    try:
        smuggled = request("POST", "/thirdtable/namespace/smuggled?owner=eve")
        cases = [
            ("Transfer-Encoding folded", "Host: x\r\nTransfer-Encoding:\r\n chunked\r\n"),
            ("no Host", "Content-Length: 5\r\n"),
            ("two Hosts", "Host: x\r\nHost: y\r\nContent-Length: 5\r\n"),
        ]
        for name, head in cases:
            connection = connect(service.port)
            connection.sendall(("POST /thirdtable/namespace/ns/exist HTTP/1.1\r\n%s\r\n0\r\n\r\n"
                                % head).encode() + smuggled)
            status, _, _ = read_answer(connection)
            connection.close()
            _, _, exists = exchange(service.port, "GET", "/thirdtable/namespace/smuggled/exist")
            print("framing: %s: %d; the request sent behind it %s" % (
                name, status, "carried out" if b'"data":true' in exists else "not carried out"))
            exchange(service.port, "DELETE", "/thirdtable/namespace/smuggled?owner=eve")
    finally:
        service.stop()


def probe_halfclose(executable, rows=5000):
    """A batch whose client shuts its sending side down: answered, and stored?"""
    service = Service(executable)
    try:
        make_table(service.port)
        connection = connect(service.port)
        connection.sendall(request("POST", "/thirdtable/table/ns/t/row/batch",
                                   rows_body([row("k%d" % i, "v") for i in range(rows)])))
        connection.shutdown(socket.SHUT_WR)
        status, _, body = read_answer(connection)
        if status == 100:
            status, _, body = read_answer(connection)
        connection.close()
        _, _, scan = exchange(service.port, "POST", "/thirdtable/table/ns/t/data", scan_body(1))
        total = re.search(rb'"total":(\d+)', scan)
        print("halfclose: a batch of %d rows, then shutdown(SHUT_WR): answered %d %s; "
              "rows stored %s" % (rows, status, body[:60].decode(errors="replace"),
                                  total.group(1).decode() if total else "?"))
    finally:
        service.stop()


def sampled_peak(service, work):
    """Runs work() while sampling the service's memory; returns (result, peak KiB)."""
    peak = [service.memory_kib()]
    done = threading.Event()

    def sample():
        while not done.is_set():
            peak[0] = max(peak[0], service.memory_kib())
            time.sleep(0.02)

    sampler = threading.Thread(target=sample)
    sampler.start()
    try:
        result = work()
    finally:
        done.set()
        sampler.join()
    return result, peak[0]


def get_row_status(port):
    status, _, _ = exchange(port, "POST", "/thirdtable/table/ns/t/rowkeys",
                            json.dumps({"owner": OWNER, "partition": "p", "rowKeys": ["r"]}))
    return status


def probe_listtables(executable, readers=16, tables=2000, name_bytes=60000):
    """Clients that read no listTables answer of 2,000 tables of 60 KB names."""
    # Names that long need a service that takes them (one without the setting takes any).
    help_text = subprocess.run([executable, "--help"], capture_output=True, text=True).stdout
    extra = ["--max-name-bytes", "65536"] if "--max-name-bytes" in help_text else []
    service = Service(executable, *extra)
    try:
        make_table(service.port)
        exchange(service.port, "POST", "/thirdtable/table/ns/t/row/batch", rows_body([row("r", "x")]))
        connection = connect(service.port)
        for i in range(tables):
            name = ("t%04d" % i).ljust(name_bytes, "x")
            connection.sendall(request("POST", "/thirdtable/table/ns/%s?owner=%s" % (name, OWNER)))
            status, _, _ = read_answer(connection)
            assert status == 200, status
        connection.close()
        before = service.memory_kib()

        def work():
            idle = []
            for _ in range(readers):
                connection = connect(service.port)
                connection.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 64 << 10)
                connection.sendall(request("GET", "/thirdtable/namespace/ns/tables?owner=" + OWNER))
                idle.append(connection)
            time.sleep(3)  # reads nothing meanwhile
            during = [get_row_status(service.port) for _ in range(3)]
            statuses = []
            for connection in idle:
                statuses.append(read_answer(connection)[0])
                connection.close()
            return during, statuses

        (during, statuses), peak = sampled_peak(service, work)
        counts = {status: statuses.count(status) for status in sorted(set(statuses))}
        print("listtables: %d non-readers of %d tables of %d-byte names: memory %d MiB before, "
              "peak %d MiB; their answers %s; getRow beside them %s" %
              (readers, tables, name_bytes, before >> 10, peak >> 10, counts, during))
    finally:
        service.stop()


def probe_echo(executable, readers=10, key_mib=60):
    """Clients that read no refusal of a row whose key is 60 MB (the row exists: 10409)."""
    service = Service(executable)
    try:
        make_table(service.port)
        exchange(service.port, "POST", "/thirdtable/table/ns/t/row/batch", rows_body([row("r", "x")]))
        body = rows_body([row("k" * (key_mib << 20), "x")]).encode()
        first, _, answer = exchange(service.port, "POST", "/thirdtable/table/ns/t/row/batch", body)
        before = service.memory_kib()

        def work():
            idle = []
            for _ in range(readers):
                connection = connect(service.port)
                connection.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 64 << 10)
                connection.sendall(request("POST", "/thirdtable/table/ns/t/row/batch", body))
                select_readable(connection)
                idle.append(connection)
            during = [get_row_status(service.port) for _ in range(3)]
            sizes = []
            for connection in idle:
                status, _, answer = read_answer(connection)
                sizes.append((status, len(answer)))
                connection.close()
            return during, sizes

        (during, sizes), peak = sampled_peak(service, work)
        print("echo: a row key of %d MiB (first add: %d, %d bytes of answer), then %d non-readers "
              "of its refusal: memory %d MiB before, peak %d MiB; their answers (status, bytes) %s; "
              "getRow beside them %s" % (key_mib, first, len(answer), readers, before >> 10,
                                         peak >> 10, sorted(set(sizes)), during))
    finally:
        service.stop()


def select_readable(connection, patience=60):
    import select
    select.select([connection], [], [], patience)


PROBES = {"readers": probe_readers, "trickle": probe_trickle, "cap": probe_cap,
          "framing": probe_framing, "halfclose": probe_halfclose, "listtables": probe_listtables,
          "echo": probe_echo}

if __name__ == "__main__":
    if len(sys.argv) < 2 or not os.access(sys.argv[1], os.X_OK):
        sys.exit(__doc__)
    for name in sys.argv[2:] or list(PROBES):
        PROBES[name](sys.argv[1])

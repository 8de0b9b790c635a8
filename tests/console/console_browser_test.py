#!/usr/bin/env python3
"""The local service's console in a real browser: headless Chromium, driven over the
DevTools protocol on a pipe (--remote-debugging-pipe: no port, no network, nothing but
the standard library), against a real tablestore-local process.

It browses to a row, edits it, sees a conflict, stages a 503 and watches a client's call
fail and appear in the request log, with names and values holding markup, which must be
shown as text. A console that is off answers 404.

    console_browser_test.py TABLESTORE_LOCAL [--screenshots DIR]

Exits 77 (skipped) with its reason when no Chromium is installed.
"""

import argparse
import base64
import fcntl
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
import urllib.error
import urllib.parse
import urllib.request

SKIP = 77
MARKUP = '<img src=x onerror=alert(1)>'
OWNER = 'owner<b>1</b>'
NAMESPACE = 'ns' + MARKUP
TABLE = 't<script>alert(2)</script>'
PARTITION = 'p<i>1</i>'
ROW_KEY = 'row' + MARKUP
COLUMN = '<b>col</b>'
EXTRA_PARTITIONS = 100  # with PARTITION, one more than the console lists at once
WAIT_SECONDS = 20  # how long a step may take before the test gives up on it


class Failure(Exception):
    pass


def find_chromium():
    for name in (os.environ.get('CHROMIUM', ''), 'chromium', 'chromium-browser', 'google-chrome'):
        if name and shutil.which(name):
            return shutil.which(name)
    return None


class Service:
    """A tablestore-local process on a free port, in memory."""

    def __init__(self, binary, *arguments):
        self.process = subprocess.Popen([binary, '--memory', '--port', '0', '--quiet', *arguments],
                                        stderr=subprocess.PIPE, text=True)
        line = self.process.stderr.readline()
        found = re.search(r'port (\d+)', line)
        if not found:
            self.stop()
            raise Failure('tablestore-local did not start: ' + line)
        self.port = int(found.group(1))
        self.base = 'http://127.0.0.1:%d' % self.port

    def call(self, method, path, body=None, headers=None):
        """One request; the status and the parsed answer."""
        data = None if body is None else json.dumps(body).encode()
        request = urllib.request.Request(self.base + path, data=data, method=method,
                                         headers=headers or {})
        opener = urllib.request.build_opener(urllib.request.ProxyHandler({}))
        try:
            with opener.open(request, timeout=WAIT_SECONDS) as answer:
                return answer.status, answer.read().decode()
        except urllib.error.HTTPError as error:
            return error.code, error.read().decode()

    def protocol(self, method, path, body=None):
        status, text = self.call(method, path, body)
        envelope = json.loads(text)
        if status != 200 or envelope['code'] != 10000:
            raise Failure('%s %s answered %d %s' % (method, path, status, text))
        return envelope['data']

    def stop(self):
        """Stops the service; what it wrote to standard error when it did not exit 0."""
        self.process.terminate()
        try:
            _, errors = self.process.communicate(timeout=WAIT_SECONDS)
        except subprocess.TimeoutExpired:
            self.process.kill()
            _, errors = self.process.communicate()
        return None if self.process.returncode == 0 else (
            'tablestore-local exited %d: %s' % (self.process.returncode, errors[-2000:]))


class Browser:
    """Headless Chromium, spoken to over the DevTools protocol on fds 3 and 4."""

    def __init__(self, chromium, profile):
        to_browser_read, self.to_browser = os.pipe()
        self.from_browser, from_browser_write = os.pipe()

        def plumb():
            # Out of the way first, so that neither end lands on the other's number.
            reading = fcntl.fcntl(to_browser_read, fcntl.F_DUPFD, 10)
            writing = fcntl.fcntl(from_browser_write, fcntl.F_DUPFD, 10)
            os.dup2(reading, 3)
            os.dup2(writing, 4)

        self.process = subprocess.Popen(
            [chromium, '--headless=new', '--remote-debugging-pipe', '--no-sandbox',
             '--disable-gpu', '--no-first-run', '--no-default-browser-check',
             '--disable-extensions', '--disable-background-networking', '--disable-sync',
             '--no-proxy-server', '--user-data-dir=' + profile, 'about:blank'],
            pass_fds=(3, 4), preexec_fn=plumb,
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        # The child holds its ends on 3 and 4; the test keeps none of them.
        os.close(to_browser_read)
        os.close(from_browser_write)
        self.pending = b''
        self.next_id = 0
        self.events = []
        self.session = None

    def send(self, method, params=None, session=True):
        self.next_id += 1
        message = {'id': self.next_id, 'method': method, 'params': params or {}}
        if session and self.session:
            message['sessionId'] = self.session
        os.write(self.to_browser, json.dumps(message).encode() + b'\0')
        while True:
            answer = self.receive()
            if answer.get('id') == self.next_id:
                if 'error' in answer:
                    raise Failure('%s: %s' % (method, answer['error']))
                return answer.get('result', {})
            self.events.append(answer)

    def receive(self):
        while b'\0' not in self.pending:
            chunk = os.read(self.from_browser, 1 << 16)
            if not chunk:
                raise Failure('the browser closed its pipe')
            self.pending += chunk
        message, self.pending = self.pending.split(b'\0', 1)
        return json.loads(message)

    def open(self, url):
        target = self.send('Target.createTarget', {'url': 'about:blank'}, session=False)
        attached = self.send('Target.attachToTarget',
                             {'targetId': target['targetId'], 'flatten': True}, session=False)
        self.session = attached['sessionId']
        self.send('Page.enable')
        self.send('Runtime.enable')
        self.send('Emulation.setDeviceMetricsOverride',
                  {'width': 1280, 'height': 820, 'deviceScaleFactor': 1, 'mobile': False})
        self.send('Page.navigate', {'url': url})

    def run(self, expression):
        """The value of a JavaScript expression in the page (awaited when a promise)."""
        result = self.send('Runtime.evaluate', {'expression': expression, 'awaitPromise': True,
                                                'returnByValue': True})
        if 'exceptionDetails' in result:
            raise Failure('the page threw: %s' % json.dumps(result['exceptionDetails'])[:600])
        return result['result'].get('value')

    def wait_for(self, expression, what):
        deadline = time.monotonic() + WAIT_SECONDS
        while time.monotonic() < deadline:
            value = self.run(expression)
            if value:
                return value
            time.sleep(0.1)
        raise Failure('gave up waiting for ' + what + '; the page says: ' + str(self.run(
            "[...document.querySelectorAll('#status, #page-text')].map((e) => e.textContent)"
            ".join(' | ')")))

    def screenshot(self, path):
        shot = self.send('Page.captureScreenshot', {'format': 'png'})
        with open(path, 'wb') as out:
            out.write(base64.b64decode(shot['data']))

    def dialogs(self):
        return [e for e in self.events if e.get('method') == 'Page.javascriptDialogOpening']

    def close(self):
        try:
            self.send('Browser.close', session=False)
        except Failure:
            pass
        try:
            self.process.wait(timeout=WAIT_SECONDS)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
        os.close(self.to_browser)
        os.close(self.from_browser)


# Page helpers, defined once in the page: find an element by its text, click, type.
HELPERS = r"""
window.t = {
  byText(selector, text) {
    return [...document.querySelectorAll(selector)].find((e) => e.textContent === text) || null;
  },
  click(selector, text) {
    const e = text === undefined ? document.querySelector(selector) : t.byText(selector, text);
    if (!e) throw new Error('nothing to click: ' + selector + ' ' + text);
    e.click();
    return true;
  },
  type(selector, value) {
    const e = document.querySelector(selector);
    e.value = value;
    e.dispatchEvent(new Event('input', { bubbles: true }));
    return true;
  },
  status() { return document.getElementById('status').textContent; },
  // Elements that only markup in a name or value could have made.
  injected() {
    return document.querySelectorAll('img, b, i').length +
      document.querySelectorAll('script').length - 1;
  },
};
true
"""


def js(value):
    return json.dumps(value)


def check(condition, message):
    if not condition:
        raise Failure(message)


def table_path():
    return '/thirdtable/table/%s/%s' % (urllib.parse.quote(NAMESPACE, safe=''),
                                        urllib.parse.quote(TABLE, safe=''))


def seed(service):
    """What a client of the service has stored: a namespace, a table and a row."""
    quoted_owner = urllib.parse.quote(OWNER, safe='')
    service.protocol('POST', '/thirdtable/namespace/%s?owner=%s'
                     % (urllib.parse.quote(NAMESPACE, safe=''), quoted_owner))
    service.protocol('POST', table_path() + '?owner=' + quoted_owner)
    service.protocol('POST', table_path() + '/row/batch', {
        'owner': OWNER, 'schemaVersion': 1, 'rows': [{
            'partition': PARTITION, 'rowKey': ROW_KEY, 'etag': '', 'fields': [
                {'name': COLUMN, 'type': 0, 'value': MARKUP},
                {'name': 'n', 'type': 1, 'value': '9007199254740993'},
                {'name': 'd', 'type': 2, 'value': '5.0'},
                {'name': 'flag', 'type': 3, 'value': 'true'}]}]})
    # More partitions than the console lists at once, all after PARTITION.
    service.protocol('POST', table_path() + '/row/batch', {
        'owner': OWNER, 'schemaVersion': 1, 'rows': [
            {'partition': 'q%03d' % i, 'rowKey': 'r', 'etag': '', 'fields': []}
            for i in range(EXTRA_PARTITIONS)]})


def read_row(service):
    rows = service.protocol('POST', table_path() + '/rowkeys',
                            {'owner': OWNER, 'partition': PARTITION, 'rowKeys': [ROW_KEY]})['rows']
    check(len(rows) == 1, 'the row is gone')
    return rows[0]


def run(binary, chromium, screenshots):
    # A console that is off is not there: 404 as for any unknown path.
    off = Service(binary, '--console', 'off')
    try:
        for path in ('/console/', '/console/api/requests'):
            status, _ = off.call('GET', path)
            check(status == 404, 'with --console off %s answered %d, not 404' % (path, status))
    finally:
        stopped = off.stop()
    check(stopped is None, str(stopped))

    service = Service(binary)
    profile = tempfile.mkdtemp(prefix='console-browser-')
    browser = None
    try:
        # Without the page's token the API refuses.
        status, _ = service.call('GET', '/console/api/requests')
        check(status == 403, 'the API answered %d without a token' % status)
        seed(service)

        browser = Browser(chromium, profile)
        browser.open(service.base + '/console/')
        browser.wait_for("document.readyState === 'complete' && !!document.getElementById('owner')",
                         'the page')
        browser.run(HELPERS)

        # Browse: the owner's namespaces, its table, the partition, the row.
        browser.run('t.type("#owner", %s)' % js(OWNER))
        browser.run('t.click("#load-namespaces")')
        browser.wait_for('!!t.byText("#namespaces li", %s)' % js(NAMESPACE), 'the namespace')
        browser.run('t.click("#namespaces li", %s)' % js(NAMESPACE))
        browser.wait_for('!!t.byText("#tables li", %s)' % js(TABLE), 'the table')
        browser.run('t.click("#tables li", %s)' % js(TABLE))
        browser.wait_for('!!t.byText("#partitions li", %s)' % js(PARTITION), 'the partition')
        browser.wait_for('!!t.byText("#rows td", %s)' % js(ROW_KEY), 'the row')
        partitions = 'document.querySelectorAll("#partitions li:not(.more)").length'
        check(browser.run(partitions) == 100, 'the first partitions are not 100')
        browser.run('t.click("#partitions li.more")')
        browser.wait_for(partitions + ' === %d' % (EXTRA_PARTITIONS + 1), 'the partitions after')
        check(browser.run('!document.querySelector("#partitions li.more")'),
              'more partitions offered after the last')
        browser.run('document.querySelector("#partitions").scrollTop = 0')
        cells = browser.run('[...document.querySelectorAll("#rows td.value")].map((td) => '
                            '[...td.children].map((s) => s.textContent))')
        values = {tuple(c) for c in cells}
        for expected in ((MARKUP, 'String'), ('9007199254740993', 'Long'), ('5.0', 'Double'),
                         ('true', 'Bool')):
            check(expected in values, 'the row shows %s, not %s' % (values, expected))
        check(browser.run('!!t.byText("#rows th", %s)' % js(COLUMN)), 'no column head ' + COLUMN)
        check(browser.run('t.injected()') == 0, 'markup of a name or value became elements')
        if screenshots:
            browser.screenshot(os.path.join(screenshots, 'console-browse.png'))

        # A scan's filter: a condition no row passes, then one it passes.
        browser.run('t.click("#filter-add")')
        browser.run('t.type(".filter-name", "flag")')
        browser.run('document.querySelector(".filter-type").value = "3"')
        browser.run('document.querySelector(".filter-op").value = "EQUAL"')
        browser.run('t.type(".filter-value", "false")')
        browser.run('t.click("#scan")')
        browser.wait_for('document.getElementById("page-text").textContent === "no rows (of 0)"',
                         'the filtered page')
        browser.run('t.type(".filter-value", "true")')
        browser.run('t.click("#scan")')
        browser.wait_for('document.getElementById("page-text").textContent === "rows 1 to 1 of 1"',
                         'the page that passes the filter')
        browser.run('document.querySelector(".filter-row button").click()')

        # Change: edit the row; the edit carries the ETag it was read with.
        etag = read_row(service)['etag']
        browser.run('t.click("#rows td", %s)' % js(ROW_KEY))
        browser.wait_for('document.getElementById("edit-etag").textContent === %s' % js(etag),
                         'the editor with the row')
        edited = 'edited ' + MARKUP
        browser.run('[...document.querySelectorAll("#edit-columns tbody tr")].find((tr) => '
                    'tr.querySelector(".col-name").value === %s).querySelector(".col-value")'
                    '.value = %s' % (js(COLUMN), js(edited)))
        browser.run('t.click("#edit-save")')
        browser.wait_for('t.status().startsWith("Saved")', 'the save')
        row = read_row(service)
        check(row[COLUMN] == edited, 'the edit did not arrive: %s' % row)
        check(row['etag'] != etag, 'the edit did not give the row a new ETag')
        browser.wait_for('document.getElementById("edit-etag").textContent === %s' % js(row['etag']),
                         'the editor with the new ETag')

        # Another client changes the row; the page's edit, with the ETag it read, conflicts.
        service.protocol('PUT', table_path() + '/data/batch?owner=' + urllib.parse.quote(OWNER, safe=''), {
            'owner': OWNER, 'condition': [{'partition': PARTITION, 'rowKey': ROW_KEY, 'etag': '',
                                           'fields': [{'name': 'n', 'type': 1, 'value': '7'}]}]})
        browser.run('[...document.querySelectorAll("#edit-columns tbody tr")].find((tr) => '
                    'tr.querySelector(".col-name").value === "n").querySelector(".col-value")'
                    '.value = "8"')
        browser.run('t.click("#edit-save")')
        browser.wait_for('!document.getElementById("conflict").hidden', 'the conflict')
        check('10412' in browser.run('t.status()'), 'the conflict is not shown as 10412')
        now = browser.run('[...document.querySelectorAll("#conflict-row td.value")].map((td) => '
                          'td.firstChild.textContent)')
        check('7' in now and edited in now, 'the conflict does not show the row as it is: %s' % now)
        check(read_row(service)['n'] == 7, 'the conflicting edit was saved')
        if screenshots:
            browser.screenshot(os.path.join(screenshots, 'console-change.png'))

        # Faults: stage a 503 for getRow, with markup in its message.
        message = 'down ' + MARKUP
        browser.run('t.click(".tab", "Faults")')
        browser.run('t.type("#fault-match", "getRow")')
        browser.run('t.type("#fault-message", %s)' % js(message))
        browser.run('t.click("#fault-stage")')
        browser.wait_for('!!t.byText("#faults td", "getRow")', 'the staged fault')
        check(browser.run('!!t.byText("#faults td", %s)' % js(message)), 'the fault\'s message')
        if screenshots:
            browser.screenshot(os.path.join(screenshots, 'console-faults.png'))

        # A client's getRow fails with it.
        status, text = service.call('POST', table_path() + '/rowkeys', {
            'owner': OWNER, 'partition': PARTITION, 'rowKeys': [ROW_KEY]})
        check(status == 503 and json.loads(text)['code'] == 10500,
              'the client\'s getRow answered %d %s, not the staged 503' % (status, text))
        browser.wait_for('!t.byText("#faults td", "getRow")', 'the fault to be spent')

        # Watch: the failed call is in the log, with its body and answer as text.
        browser.run('t.click(".tab", "Watch")')
        failed = ('[...document.querySelectorAll("#requests tbody tr")].find((tr) => '
                  'tr.children[3].textContent.endsWith("/rowkeys") && '
                  'tr.children[5].textContent === "503")')
        browser.wait_for('!!' + failed, 'the failed call in the log')
        owner_shown = browser.run(failed + '.children[4].textContent')
        check(owner_shown == OWNER, 'the log shows the owner %r' % owner_shown)
        browser.run(failed + '.click()')
        browser.wait_for('document.getElementById("request-answer").textContent.includes("down")',
                         'the answer')
        answer = json.loads(browser.run('document.getElementById("request-answer").textContent'))
        check(answer['message'] == message and answer['code'] == 10500,
              'the log shows the answer %s' % answer)
        body = json.loads(browser.run('document.getElementById("request-body").textContent'))
        check(body['rowKeys'] == [ROW_KEY], 'the log shows the body %s' % body)
        check(browser.run('t.injected()') == 0, 'markup of a name or value became elements')
        check(not browser.dialogs(), 'a dialog opened: markup ran as script')
        if screenshots:
            browser.screenshot(os.path.join(screenshots, 'console-watch.png'))
    finally:
        if browser:
            browser.close()
        stopped = service.stop()
        shutil.rmtree(profile, ignore_errors=True)
    # A sanitizer's report, for one, makes the service exit otherwise.
    check(stopped is None, str(stopped))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument('binary')
    parser.add_argument('--screenshots')
    arguments = parser.parse_args()
    chromium = find_chromium()
    if chromium is None:
        print('SKIPPED: no Chromium is installed (Debian: apt-get install chromium; '
              'scripts/install-deps.sh tries it)')
        return SKIP
    try:
        run(arguments.binary, chromium, arguments.screenshots)
    except Failure as failure:
        print('FAILED: %s' % failure)
        return 1
    print('passed: browse, edit, conflict, fault, watch, markup shown as text')
    return 0


if __name__ == '__main__':
    sys.exit(main())

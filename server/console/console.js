// The local table service's console: browses and changes the data through the table
// protocol (/thirdtable/...), and shows the request log and the staged faults through
// the console's API (/console/api/...). Names and values are data: they reach the page
// as text nodes only (textContent, never markup).
'use strict';

(function () {
  const token = document.querySelector('meta[name="console-token"]').content;
  const TYPES = ['String', 'Long', 'Double', 'Bool'];
  const OPERATORS = ['LESS', 'LESS_OR_EQUAL', 'EQUAL', 'GREATER_OR_EQUAL', 'GREATER'];
  const OPERATIONS = ['createNamespace', 'deleteNamespace', 'existNamespace', 'listTables',
    'createTable', 'deleteTable', 'existTable', 'addRows', 'updateRows', 'deleteRows',
    'getRow', 'scanRows'];
  const KEPT_REQUESTS = 1000;

  const state = {
    ns: '', table: '', page: 1, total: 0,
    editing: null,        // the row being edited ({partition, rowKey, etag, columns}), or null
    lastRequest: 0,       // the last request id the watch view has
    view: 'browse',
  };

  const $ = (id) => document.getElementById(id);

  // An element with text children: strings become text nodes, never markup.
  function el(tag, props, ...children) {
    const node = document.createElement(tag);
    for (const [key, value] of Object.entries(props || {})) {
      if (key === 'text') node.textContent = value;
      else if (key === 'class') node.className = value;
      else if (key.startsWith('on')) node.addEventListener(key.slice(2), value);
      else node.setAttribute(key, value);
    }
    for (const child of children) {
      node.append(child instanceof Node ? child : document.createTextNode(String(child)));
    }
    return node;
  }

  function clear(node) {
    while (node.firstChild) node.removeChild(node.firstChild);
  }

  function say(text, kind) {
    const status = $('status');
    status.textContent = text;
    status.className = kind || '';
  }

  // --- JSON that keeps the text of its numbers ------------------------------------
  // A row's Long may be beyond what a JavaScript number holds exactly, and a Double
  // "5.0" must stay a Double: numbers are read as JsonNumber holding their text.
  class JsonNumber {
    constructor(text) { this.text = text; }
    get isInteger() { return !/[.eE]/.test(this.text); }
  }

  function parseJson(text) {
    let i = 0;
    const fail = () => { throw new Error('the answer is not JSON (at character ' + i + ')'); };
    const space = () => { while (i < text.length && ' \t\r\n'.includes(text[i])) i++; };
    function value() {
      space();
      const c = text[i];
      if (c === '{') {
        i++;
        const object = {};
        space();
        if (text[i] === '}') { i++; return object; }
        for (;;) {
          space();
          if (text[i] !== '"') fail();
          const key = string();
          space();
          if (text[i++] !== ':') fail();
          Object.defineProperty(object, key,
            { value: value(), enumerable: true, writable: true, configurable: true });
          space();
          if (text[i] === ',') { i++; continue; }
          if (text[i++] === '}') return object;
          fail();
        }
      }
      if (c === '[') {
        i++;
        const array = [];
        space();
        if (text[i] === ']') { i++; return array; }
        for (;;) {
          array.push(value());
          space();
          if (text[i] === ',') { i++; continue; }
          if (text[i++] === ']') return array;
          fail();
        }
      }
      if (c === '"') return string();
      if (text.startsWith('true', i)) { i += 4; return true; }
      if (text.startsWith('false', i)) { i += 5; return false; }
      if (text.startsWith('null', i)) { i += 4; return null; }
      const number = /^-?(0|[1-9][0-9]*)(\.[0-9]+)?([eE][+-]?[0-9]+)?/.exec(text.slice(i, i + 400));
      if (!number) fail();
      i += number[0].length;
      return new JsonNumber(number[0]);
    }
    function string() {
      const start = i;
      i++;
      while (i < text.length && text[i] !== '"') i += text[i] === '\\' ? 2 : 1;
      if (i >= text.length) fail();
      i++;
      return JSON.parse(text.slice(start, i));
    }
    const result = value();
    space();
    if (i !== text.length) fail();
    return result;
  }

  const num = (value) => (value instanceof JsonNumber ? Number(value.text) : value);

  // --- Calls --------------------------------------------------------------------------
  const seg = (name) => encodeURIComponent(name);
  const owner = () => $('owner').value;

  // One call; resolves to the envelope {code, data, message} with numbers as JsonNumber.
  async function call(method, path, body, consoleApi) {
    const headers = {};
    if (body !== undefined) headers['Content-Type'] = 'application/json';
    if (consoleApi) headers['X-Console-Token'] = token;
    let answer;
    try {
      answer = await fetch(path, {
        method, headers, body: body === undefined ? undefined : JSON.stringify(body),
        credentials: 'same-origin', cache: 'no-store',
      });
    } catch (error) {
      return { code: 0, status: 0, data: null, message: 'the service did not answer (' + error.message + ')' };
    }
    const text = await answer.text();
    try {
      const envelope = parseJson(text);
      envelope.code = num(envelope.code);
      envelope.status = answer.status;
      return envelope;
    } catch (error) {
      return { code: 0, status: answer.status, data: null, message: 'HTTP ' + answer.status + ': ' + error.message };
    }
  }
  const api = (method, path, body) => call(method, '/console/api/' + path, body, true);

  function failed(what, envelope) {
    if (envelope.code === 10000) return false;
    say(what + ' failed: ' + envelope.message + ' (HTTP ' + envelope.status + ', code ' + envelope.code + ')', 'bad');
    return true;
  }

  // --- Views --------------------------------------------------------------------------
  function show(view) {
    state.view = view;
    for (const tab of document.querySelectorAll('.tab')) {
      tab.classList.toggle('active', tab.dataset.view === view);
    }
    for (const section of document.querySelectorAll('.view')) {
      section.classList.toggle('active', section.id === 'view-' + view);
    }
    if (view === 'faults') loadFaults();
    if (view === 'watch') pollRequests();
  }

  function choices(list, names, chosen, onPick, emptyText) {
    clear(list);
    if (names.length === 0) list.append(el('li', { class: 'none', text: emptyText }));
    for (const name of names) {
      const item = el('li', { text: name, onclick: () => onPick(name) });
      if (name === chosen) item.classList.add('chosen');
      list.append(item);
    }
  }

  // --- Browse -------------------------------------------------------------------------
  async function loadNamespaces() {
    if (!owner()) { say('Enter the owner whose namespaces to list', 'bad'); return; }
    const envelope = await api('GET', 'namespaces?owner=' + seg(owner()));
    if (failed('Listing namespaces', envelope)) return;
    choices($('namespaces'), envelope.data, state.ns, pickNamespace, 'no namespace of this owner');
    say(envelope.data.length + ' namespaces of owner ' + owner());
  }

  async function pickNamespace(ns) {
    state.ns = ns;
    state.table = '';
    for (const item of $('namespaces').children) item.classList.toggle('chosen', item.textContent === ns);
    clear($('partitions'));
    const envelope = await call('GET', '/thirdtable/namespace/' + seg(ns) + '/tables?owner=' + seg(owner()));
    if (failed('Listing the tables', envelope)) return;
    choices($('tables'), envelope.data, '', pickTable, 'no table in this namespace');
    say('Namespace ' + ns + ': ' + envelope.data.length + ' tables');
  }

  const PARTITIONS_LISTED = 100;  // the most the console's API gives at once

  // The table's partitions after `after` (empty: from the first), added to the list; a
  // last item asks for more when the list may go on.
  async function listPartitions(after) {
    const envelope = await api('GET', 'partitions?owner=' + seg(owner()) + '&ns=' + seg(state.ns) +
      '&table=' + seg(state.table) + '&after=' + seg(after));
    if (failed('Listing the partitions', envelope)) return [];
    const list = $('partitions');
    if (!after) clear(list);
    const more = list.querySelector('.more');
    if (more) more.remove();
    for (const name of envelope.data) list.append(el('li', { text: name, onclick: () => pickPartition(name) }));
    if (!after && envelope.data.length === 0) list.append(el('li', { class: 'none', text: 'no rows in this table' }));
    if (envelope.data.length === PARTITIONS_LISTED) {
      const last = envelope.data[envelope.data.length - 1];
      list.append(el('li', { class: 'more', text: 'more partitions', onclick: () => listPartitions(last) }));
    }
    return envelope.data;
  }

  async function pickTable(table) {
    state.table = table;
    for (const item of $('tables').children) item.classList.toggle('chosen', item.textContent === table);
    $('rows-title').textContent = 'Rows of ' + state.ns + ' / ' + table;
    const partitions = await listPartitions('');
    if (partitions.length > 0 && !$('partition').value) pickPartition(partitions[0]);
  }

  function pickPartition(partition) {
    $('partition').value = partition;
    for (const item of $('partitions').children) {
      item.classList.toggle('chosen', !item.classList.contains('more') && item.textContent === partition);
    }
    state.page = 1;
    scan();
  }

  function addFilterRow() {
    const typeSelect = el('select', { class: 'filter-type' }, ...TYPES.map((t, i) => el('option', { value: i, text: t })));
    const row = el('div', { class: 'filter-row' },
      el('input', { class: 'filter-name', placeholder: 'column', spellcheck: 'false' }),
      typeSelect,
      el('select', { class: 'filter-op' }, ...OPERATORS.map((o) => el('option', { value: o, text: o }))),
      el('input', { class: 'filter-value', placeholder: 'value', spellcheck: 'false' }),
      el('button', { type: 'button', text: 'Remove', onclick: () => row.remove() }));
    $('filter-list').append(row);
  }

  function filterOfPage() {
    const fieldFilters = [];
    for (const row of $('filter-list').children) {
      fieldFilters.push({
        compareOp: row.querySelector('.filter-op').value,
        field: {
          name: row.querySelector('.filter-name').value,
          type: Number(row.querySelector('.filter-type').value),
          value: row.querySelector('.filter-value').value,
        },
      });
    }
    return { condition: $('filter-condition').value, fieldFilters };
  }

  // The type of a value as a row's answer carries it, and its text.
  function typed(value) {
    if (value instanceof JsonNumber) return { type: value.isInteger ? 1 : 2, text: value.text };
    if (typeof value === 'boolean') return { type: 3, text: String(value) };
    if (value === null) return { type: 0, text: 'null' };
    return { type: 0, text: String(value) };
  }

  function columnsOf(row) {
    const columns = [];
    for (const [name, value] of Object.entries(row)) {
      if (name === 'partition' || name === 'rowKey' || name === 'etag') continue;
      columns.push({ name, ...typed(value) });
    }
    return columns;
  }

  // A table of rows: keys, ETag, then one column per column name, each value with its type.
  function rowTable(table, rows, onPick) {
    clear(table);
    const names = [];
    for (const row of rows) {
      for (const column of columnsOf(row)) if (!names.includes(column.name)) names.push(column.name);
    }
    table.append(el('thead', {}, el('tr', {}, el('th', { text: 'Row key' }), el('th', { text: 'ETag' }),
      ...names.map((name) => el('th', { text: name })))));
    const body = el('tbody');
    for (const row of rows) {
      const columns = columnsOf(row);
      const tr = el('tr', {}, el('td', { text: row.rowKey }), el('td', { class: 'etag', text: row.etag }),
        ...names.map((name) => {
          const column = columns.find((c) => c.name === name);
          if (!column) return el('td');
          return el('td', { class: 'value' }, el('span', { text: column.text }),
            el('span', { class: 'type', text: TYPES[column.type] }));
        }));
      if (onPick) {
        tr.classList.add('clickable');
        tr.addEventListener('click', () => onPick(row));
      }
      body.append(tr);
    }
    table.append(body);
  }

  async function scan() {
    const partition = $('partition').value;
    if (!state.ns || !state.table) { say('Choose a namespace and a table first', 'bad'); return; }
    if (!partition) { say('Enter or choose a partition', 'bad'); return; }
    const pageSize = Number($('page-size').value);
    const envelope = await call('POST', '/thirdtable/table/' + seg(state.ns) + '/' + seg(state.table) + '/data', {
      filterConditionList: filterOfPage(), owner: owner(), page: state.page, pageSize, partition,
    });
    if (failed('Reading the rows', envelope)) return;
    const rows = envelope.data.rows;
    state.total = num(envelope.data.total);
    rowTable($('rows'), rows, (row) => edit(row, partition));
    const first = (state.page - 1) * pageSize;
    $('page-text').textContent = rows.length === 0 ? 'no rows (of ' + state.total + ')'
      : 'rows ' + (first + 1) + ' to ' + (first + rows.length) + ' of ' + state.total;
    $('page-previous').disabled = state.page <= 1;
    $('page-next').disabled = first + rows.length >= state.total;
    say('Partition ' + partition + ', page ' + state.page);
  }

  // --- Change -------------------------------------------------------------------------
  function addColumnRow(column, fixed) {
    const typeSelect = el('select', { class: 'col-type' }, ...TYPES.map((t, i) => el('option', { value: i, text: t })));
    typeSelect.value = String(column ? column.type : 0);
    const name = el('input', { class: 'col-name', spellcheck: 'false' });
    name.value = column ? column.name : '';
    const value = el('input', { class: 'col-value', spellcheck: 'false' });
    value.value = column ? column.text : '';
    const tr = el('tr', {}, el('td', {}, name), el('td', {}, typeSelect), el('td', {}, value), el('td'));
    if (fixed) {
      name.readOnly = true;  // the service merges an edit's columns: a column stays
    } else {
      tr.lastChild.append(el('button', { type: 'button', text: 'Remove', onclick: () => tr.remove() }));
    }
    $('edit-columns').tBodies[0].append(tr);
  }

  function edit(row, partition) {
    state.editing = row ? { partition: row.partition || partition, rowKey: row.rowKey, etag: row.etag } : null;
    $('conflict').hidden = true;
    $('edit-delete-confirm').hidden = true;
    clear($('edit-columns').tBodies[0]);
    $('edit-partition').value = row ? state.editing.partition : $('partition').value;
    $('edit-rowkey').value = row ? row.rowKey : '';
    $('edit-partition').readOnly = !!row;
    $('edit-rowkey').readOnly = !!row;
    $('edit-etag').textContent = row ? row.etag : '(new row)';
    $('editor-title').textContent = row ? 'Edit row ' + row.rowKey : 'Add a row';
    $('editor-where').textContent = state.ns && state.table ? 'in ' + state.ns + ' / ' + state.table : 'choose a table under Browse first';
    $('edit-delete').disabled = !row;
    if (row) for (const column of columnsOf(row)) addColumnRow(column, true);
    else addColumnRow(null, false);
    show('change');
  }

  function rowOfEditor() {
    const fields = [];
    for (const tr of $('edit-columns').tBodies[0].rows) {
      fields.push({
        name: tr.querySelector('.col-name').value,
        type: Number(tr.querySelector('.col-type').value),
        value: tr.querySelector('.col-value').value,
      });
    }
    return { partition: $('edit-partition').value, rowKey: $('edit-rowkey').value, etag: '', fields };
  }

  const tablePath = () => '/thirdtable/table/' + seg(state.ns) + '/' + seg(state.table);

  async function save() {
    if (!state.ns || !state.table) { say('Choose a namespace and a table under Browse first', 'bad'); return; }
    const row = rowOfEditor();
    let envelope;
    if (state.editing) {
      row.etag = state.editing.etag;  // the ETag the row was read with
      envelope = await call('PUT', tablePath() + '/data/batch?owner=' + seg(owner()), { condition: [row], owner: owner() });
      if (envelope.code === 10412) { await showConflict(row); return; }
    } else {
      envelope = await call('POST', tablePath() + '/row/batch', { owner: owner(), rows: [row], schemaVersion: 1 });
    }
    if (failed('Saving the row', envelope)) return;
    const current = await readRow(row.partition, row.rowKey);
    if (current) edit(current, row.partition);
    say('Saved row ' + row.rowKey, 'good');
  }

  async function readRow(partition, rowKey) {
    const envelope = await call('POST', tablePath() + '/rowkeys', { owner: owner(), partition, rowKeys: [rowKey] });
    if (failed('Reading the row', envelope)) return null;
    return envelope.data.rows.length > 0 ? envelope.data.rows[0] : null;
  }

  async function showConflict(row) {
    const current = await readRow(row.partition, row.rowKey);
    $('conflict').hidden = false;
    if (current) {
      rowTable($('conflict-row'), [current], null);
      $('conflict-take').hidden = false;
      $('conflict-take').onclick = () => edit(current, row.partition);
    } else {
      clear($('conflict-row'));
      $('conflict-row').append(el('tbody', {}, el('tr', {}, el('td', { text: 'The row no longer exists.' }))));
      $('conflict-take').hidden = true;
    }
    say('Conflict (10412): the row changed since it was read; nothing was saved', 'bad');
  }

  async function deleteRow() {
    const row = state.editing;
    if (!row) return;
    const envelope = await call('DELETE', tablePath() + '/row', { owner: owner(), partition: row.partition, rowKeys: [row.rowKey] });
    $('edit-delete-confirm').hidden = true;
    if (failed('Deleting the row', envelope)) return;
    say('Deleted row ' + row.rowKey, 'good');
    edit(null);
  }

  // --- Watch --------------------------------------------------------------------------
  const time = (millis) => new Date(millis).toISOString().slice(11, 23);

  async function pollRequests() {
    const envelope = await api('GET', 'requests?after=' + state.lastRequest);
    if (envelope.code !== 10000) return;
    const body = $('requests').tBodies[0];
    for (const entry of envelope.data.requests) {
      const id = num(entry.id);
      const status = num(entry.status);
      const tr = el('tr', { class: 'clickable' + (status >= 400 || num(entry.code) !== 10000 ? ' failed' : '') },
        el('td', { text: id }), el('td', { text: time(num(entry.time)) }), el('td', { text: entry.method }),
        el('td', { class: 'value', text: entry.path }), el('td', { class: 'value', text: entry.owner }),
        el('td', { class: 'status', text: status }), el('td', { text: num(entry.code) }),
        el('td', { text: (num(entry.micros) / 1000).toFixed(3) + ' ms' }),
        el('td', { text: num(entry.bytesIn) }), el('td', { text: num(entry.bytesOut) }));
      tr.dataset.id = id;
      tr.addEventListener('click', () => showRequest(id, tr));
      body.prepend(tr);
    }
    while (body.rows.length > KEPT_REQUESTS) body.deleteRow(body.rows.length - 1);
    state.lastRequest = num(envelope.data.last);
  }

  async function showRequest(id, tr) {
    for (const row of $('requests').tBodies[0].rows) row.classList.toggle('chosen', row === tr);
    const envelope = await api('GET', 'requests/' + id);
    if (failed('Reading the request', envelope)) return;
    const entry = envelope.data;
    $('request-detail').hidden = false;
    $('request-title').textContent = '#' + id + ' ' + entry.method + ' ' + entry.path + ': ' + num(entry.status) + ', code ' + num(entry.code);
    $('request-body').textContent = (entry.body || '(no body)') + (entry.bodyCut ? '\n... cut at 64 KiB' : '');
    $('request-answer').textContent = (entry.answer || '(no answer)') + (entry.answerCut ? '\n... cut at 64 KiB' : '');
  }

  // --- Faults -------------------------------------------------------------------------
  async function loadFaults() {
    const envelope = await api('GET', 'faults');
    if (failed('Listing the faults', envelope)) return;
    const body = $('faults').tBodies[0];
    clear(body);
    if (envelope.data.length === 0) body.append(el('tr', {}, el('td', { colspan: 8, text: 'No fault is staged.' })));
    for (const fault of envelope.data) {
      body.append(el('tr', {}, el('td', { text: fault.kind }), el('td', { class: 'value', text: fault.match || '(any request)' }),
        el('td', { text: num(fault.count) }), el('td', { text: fault.kind === 'answer' ? num(fault.httpStatus) : '' }),
        el('td', { text: fault.kind === 'answer' ? num(fault.code) : '' }),
        el('td', { class: 'value', text: fault.kind === 'answer' ? fault.message : '' }),
        el('td', { text: num(fault.delayMs) + ' ms' }),
        el('td', { text: fault.retryAfter === undefined ? '' : num(fault.retryAfter) + ' s' })));
    }
  }

  async function stageFault() {
    const fault = {
      kind: $('fault-kind').value, match: $('fault-match').value, count: Number($('fault-count').value),
      httpStatus: Number($('fault-status').value), code: Number($('fault-code').value),
      message: $('fault-message').value, delayMs: Number($('fault-delay').value),
    };
    if ($('fault-retry-after').value !== '') fault.retryAfter = Number($('fault-retry-after').value);
    const envelope = await api('POST', 'faults', fault);
    if (failed('Staging the fault', envelope)) return;
    say('Staged a fault', 'good');
    loadFaults();
  }

  async function clearFaults() {
    const envelope = await api('DELETE', 'faults');
    if (failed('Clearing the faults', envelope)) return;
    say('Cleared the faults', 'good');
    loadFaults();
  }

  // --- Wiring -------------------------------------------------------------------------
  for (const tab of document.querySelectorAll('.tab')) tab.addEventListener('click', () => show(tab.dataset.view));
  $('load-namespaces').addEventListener('click', loadNamespaces);
  $('owner').addEventListener('keydown', (event) => { if (event.key === 'Enter') loadNamespaces(); });
  $('partition').addEventListener('keydown', (event) => { if (event.key === 'Enter') { state.page = 1; scan(); } });
  $('filter-add').addEventListener('click', addFilterRow);
  $('scan').addEventListener('click', () => { state.page = 1; scan(); });
  $('page-previous').addEventListener('click', () => { state.page = Math.max(1, state.page - 1); scan(); });
  $('page-next').addEventListener('click', () => { state.page += 1; scan(); });
  $('page-size').addEventListener('change', () => { state.page = 1; scan(); });
  $('row-new').addEventListener('click', () => edit(null));
  $('edit-add-column').addEventListener('click', () => addColumnRow(null, false));
  $('edit-save').addEventListener('click', save);
  $('edit-delete').addEventListener('click', () => { $('edit-delete-confirm').hidden = false; });
  $('edit-delete-confirm').addEventListener('click', deleteRow);
  $('edit-new').addEventListener('click', () => edit(null));
  $('watch-clear').addEventListener('click', () => { clear($('requests').tBodies[0]); $('request-detail').hidden = true; });
  $('fault-stage').addEventListener('click', stageFault);
  $('faults-clear').addEventListener('click', clearFaults);
  for (const name of OPERATIONS) $('operations').append(el('option', { value: name }));
  $('page-previous').disabled = true;
  $('page-next').disabled = true;

  // The request log and the staged faults: polled once a second (the log while Live is on,
  // the faults while their view is shown).
  setInterval(() => {
    if ($('watch-live').checked) pollRequests();
    if (state.view === 'faults') loadFaults();
  }, 1000);
  edit(null);
  show('browse');
  pollRequests();
})();

"""The record of what clients sent through the front.

One JSON object a line, appended as the messages pass, with these keys:

  conn   connection number of the front (1, 2, ... in accept order)
  pid    the server process id of the session once BackendKeyData has
         passed, else null
  t      time (seconds since the epoch, microseconds)
  from   "client" (or "server" when server messages are recorded too)
  type   the message type character; for packets without a type byte:
         "startup", "ssl", "gssenc", "cancel", "startup2" (version 2.0)
  len    the message's length word (for a start-up packet: its length)
  hex    the body after the length word, hexadecimal (cut at
         record_max_bytes; "cut": true then)
  text   for Q, P (the SQL text), p (the password text), start-up
         packets (the parameters as an object) and cancel requests
         ({"pid", "key"}): a readable form
  sql    for Q and P rewritten by the front: the text the server got

and event lines {"conn", "pid", "t", "event": ...}: "accept" (with
"peer" and "listener": "tcp", "unix" or "tls"), "tls" (the handshake
after the front answered "S": "result" ok with "version" and "cipher", or
failed with "error"), "profile" (the profiles that applied),
"backend" (with "pid" and "key"), "auth" (with "result"), "compress"
and "frame" (compressed framing, see compress.py), "close".

A test finds its session through the "backend" event of its process id
(the last one, should the server have reused the id), or simply by "pid"
on the message lines after BackendKeyData. The file is started afresh
when the front starts.
"""

import json
import threading
import time


class Recorder:
    def __init__(self, path, max_bytes=65536):
        self.path = path
        self.max_bytes = max_bytes
        self._lock = threading.Lock()
        # A new front starts a new record: connection numbers restart at 1.
        self._file = open(path, 'w', encoding='utf-8', buffering=1) if path else None

    def close(self):
        with self._lock:
            if self._file:
                self._file.close()
                self._file = None

    def _write(self, entry):
        line = json.dumps(entry, separators=(',', ':'), ensure_ascii=True)
        with self._lock:
            if self._file:
                self._file.write(line + '\n')

    def event(self, conn, pid, event, **more):
        entry = {'conn': conn, 'pid': pid, 't': round(time.time(), 6), 'event': event}
        entry.update(more)
        self._write(entry)

    def message(self, conn, pid, origin, mtype, length, body, text=None, sql=None,
                max_bytes=None):
        limit = self.max_bytes if max_bytes is None else max_bytes
        entry = {'conn': conn, 'pid': pid, 't': round(time.time(), 6), 'from': origin,
                 'type': mtype, 'len': length, 'hex': bytes(body[:limit]).hex()}
        if len(body) > limit:
            entry['cut'] = True
        if text is not None:
            entry['text'] = text
        if sql is not None:
            entry['sql'] = sql
        self._write(entry)


def read_record(path, pid=None, conn=None):
    """The lines of a record file as dicts; with `pid`, only the most recent
    connection whose BackendKeyData carried it (all its lines, start-up
    included; the server may reuse a process id in a long run); with
    `conn`, only that connection."""
    entries = []
    with open(path, encoding='utf-8') as f:
        for line in f:
            line = line.strip()
            if line:
                try:
                    entries.append(json.loads(line))
                except ValueError:
                    pass  # a line being written right now
    if pid is not None:
        conns = [e['conn'] for e in entries if e.get('event') == 'backend' and e.get('pid') == pid]
        entries = [e for e in entries if conns and e['conn'] == conns[-1]]
    if conn is not None:
        entries = [e for e in entries if e['conn'] == conn]
    return entries

#!/usr/bin/env python3
"""A Nextcloud-compatible server for the network tests, over HTTPS on 127.0.0.1.

Usage: nextcloud_test_server.py PORT FOLDER CERTIFICATE KEY LOGIN PASSWORD

Serves FOLDER/files as the files DAV of LOGIN and FOLDER/uploads as its chunked-upload
sessions, with Basic authentication (PASSWORD, or any application password the login flow
granted). It also speaks the login flow v2 and the capabilities document.

Every request is appended to FOLDER/requests.log as one JSON line (method, path as sent,
the headers a test asserts on, whether it carried credentials, the login they authenticated,
status), written before the reply so that a client that got its answer always finds its line.
Tracebacks go to FOLDER/errors.log.

FOLDER/control.json, re-read whenever its bytes change, holds what a test injects:
  {"generation": any value that changes with every write (counters restart),
   "loginFlowLifetime": seconds,
   "faults": [{"path": decoded URL path ("*" matches any text, such as an upload session's name),
               "method": optional, "nth": N (1 by default),
               and one of: "status": S (with optional "headers": {...}) answered instead,
                           "truncate": K (only K body bytes sent, then the connection closes),
                           "change": text (written into "target", or the path, after the reply)}]}
Counting starts when the file is loaded; the Nth request matching path and method triggers.

Connections stay open from one request to the next (a client may carry a series over one),
except after a truncated reply.

It is a peer for tests, not a product: no locks, no quotas, no versions, no trash.
"""
import base64, concurrent.futures, email.utils, fnmatch, hashlib, itertools, json, os, secrets, shutil, ssl, sys
import threading, time
import urllib.parse
from http.server import BaseHTTPRequestHandler

from loopback_https import serve_forever
from xml.sax.saxutils import escape

PORT, FOLDER, CERT, KEY, LOGIN, PASSWORD = int(sys.argv[1]), *sys.argv[2:7]
FILES, UPLOADS, TMP = (os.path.realpath(os.path.join(FOLDER, n)) for n in ("files", "uploads", "tmp"))
for folder in (FILES, UPLOADS, TMP):
    os.makedirs(folder, exist_ok=True)
sys.stderr = open(os.path.join(FOLDER, "errors.log"), "a", buffering=1)
BASE = "https://127.0.0.1:%d" % PORT
RELEVANT = ["Depth", "Destination", "Overwrite", "If", "If-Match", "If-None-Match", "OC-Checksum",
            "OC-Total-Length", "X-Recalculate-Hash", "Content-Length", "Content-Type", "OCS-APIRequest"]
HASHES = {"md5": hashlib.md5, "sha1": hashlib.sha1, "sha256": hashlib.sha256}

lock = threading.RLock()      # one request changes the tree and its metadata at a time
passwords = {PASSWORD}
logins = {}                   # poll token -> {"started": time, "granted": password or None}
control = {"bytes": None, "faults": [], "lifetime": 1200}
# Metadata the file system does not hold, by path relative to FILES ("" is the root).
counter = itertools.count(1)
etag_prefix = secrets.token_hex(4)
fileids, etags, checksums = {}, {}, {}
# Chunks that arrive in order (1, 2, 3…) are joined and hashed as they come, by one thread beside
# the transfer, so that the assembly need not copy and read them all again: session ->
# {"next": the chunk number awaited, "digest": the SHA-256 so far, None once a chunk came out of
# order, "joined": the file they are appended to, "done": the future of the last one handed over}.
running = {}
joiner = concurrent.futures.ThreadPoolExecutor(1)


class Failure(Exception):
    def __init__(self, status, headers=None):
        self.status, self.headers = status, headers or {}


# ---- Metadata -------------------------------------------------------------------------------

def parents(rel):
    """rel and every folder above it, up to the root."""
    while True:
        yield rel
        if rel == "":
            return
        rel = rel.rpartition("/")[0]


def fresh_etag():
    return "%s%x" % (etag_prefix, next(counter))


def touched(rel):
    # A change below a folder gives it a new ETag, up to the root: clients skip unchanged trees.
    for path in parents(rel):
        etags[path] = fresh_etag()
        fileids.setdefault(path, str(next(counter)))


def forget(rel):
    for table in (fileids, etags, checksums):
        for key in [k for k in table if k == rel or k.startswith(rel + "/")]:
            del table[key]


def moved(src, dst):
    # The file keeps its identity (id, ETag, checksum) under its new name.
    forget(dst)
    for table in (fileids, etags, checksums):
        for key in [k for k in table if k == src or k.startswith(src + "/")]:
            table[dst + key[len(src):]] = table.pop(key)
    touched(src.rpartition("/")[0])
    touched(dst.rpartition("/")[0])


def etag_of(rel):
    # Something put there behind the server's back gets an identity of its own when first seen.
    if rel not in etags:
        etags[rel] = fresh_etag()
        fileids.setdefault(rel, str(next(counter)))
    return etags[rel]


# ---- Paths ----------------------------------------------------------------------------------

def segments(raw_path):
    """The decoded segments of a request path; Failure(400) for a hostile one."""
    out = []
    for raw in raw_path.split("?", 1)[0].split("/"):
        try:
            segment = urllib.parse.unquote(raw, errors="strict")
        except UnicodeDecodeError:
            raise Failure(400)
        if segment in (".", "..") or "/" in segment or "\0" in segment:
            raise Failure(400)
        if segment:
            out.append(segment)
    return out


def inside(root, rel):
    """The local path of rel under root; Failure(403) when it would leave root (links included)."""
    full = os.path.join(root, rel) if rel else root
    real = os.path.realpath(full)
    if real != root and not real.startswith(root + "/"):
        raise Failure(403)
    return full


def files_rel(url):
    """The files-relative path named by an absolute URL or path (Destination, If tags)."""
    parts = segments(urllib.parse.urlsplit(url).path)
    if parts[:4] != ["remote.php", "dav", "files", LOGIN]:
        raise Failure(502)
    return "/".join(parts[4:])


def href(prefix, rel, folder):
    text = prefix + urllib.parse.quote("/" + rel)
    return text + "/" if folder and not text.endswith("/") else text


# ---- Checksums ------------------------------------------------------------------------------

def digest(path, algorithm):
    h = HASHES[algorithm]()
    with open(path, "rb") as f:
        while block := f.read(1 << 20):
            h.update(block)
    return h.hexdigest()


def checked_checksum(header, path, known=None):
    """The stored form of an OC-Checksum header; Failure(400) when it does not match the data.
    known: the data's digests already computed, by algorithm."""
    if not header:
        return None
    algorithm, _, value = header.strip().partition(":")
    algorithm = algorithm.lower()
    if algorithm in HASHES and ((known or {}).get(algorithm) or digest(path, algorithm)) != value.lower():
        raise Failure(400)
    return algorithm.upper() + ":" + value


def extend(digest, joined, chunk):
    buffer = bytearray(1 << 20)
    out = os.open(joined, os.O_WRONLY | os.O_CREAT, 0o600)
    try:
        with chunk:
            while count := chunk.readinto(buffer):
                digest.update(memoryview(buffer)[:count])
            chunk.seek(0)
            os.lseek(out, 0, os.SEEK_END)  # appended by the kernel's copy, which refuses O_APPEND
            while os.copy_file_range(chunk.fileno(), out, 1 << 30):
                pass
    finally:
        os.close(out)


def forget_joined(session):
    state = running.pop(session, None)
    if state:
        if state["done"]:
            concurrent.futures.wait([state["done"]])
        if os.path.exists(state["joined"]):
            os.remove(state["joined"])


# ---- Control --------------------------------------------------------------------------------

def load_control():
    try:
        with open(os.path.join(FOLDER, "control.json"), "rb") as f:
            data = f.read()
    except FileNotFoundError:
        data = b"{}"
    if data != control["bytes"]:
        parsed = json.loads(data)
        control.update(bytes=data, lifetime=parsed.get("loginFlowLifetime", 1200),
                       faults=[dict(f, seen=0) for f in parsed.get("faults", [])])


def fault_for(method, path):
    """The fault this request triggers, if any (every matching fault counts it)."""
    decoded = "/" + "/".join(segments(path))
    hit = None
    for fault in control["faults"]:
        if fnmatch.fnmatchcase(decoded, fault["path"].rstrip("/") or "/") and fault.get("method", method) == method:
            fault["seen"] += 1
            if fault["seen"] == fault.get("nth", 1) and hit is None:
                hit = fault
    return hit


# ---- Requests -------------------------------------------------------------------------------

class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"  # so that curl's "Expect: 100-continue" is answered at once
    disable_nagle_algorithm = True  # else that small answer waits for a delayed acknowledgement

    def log_message(self, *args):
        pass

    def handle_one_request(self):
        try:
            super().handle_one_request()
        except (ConnectionError, ssl.SSLError):
            self.close_connection = True

    def __getattr__(self, name):
        # Every method goes through serve, unknown ones included, so that each is logged.
        if name.startswith("do_"):
            return self.serve
        raise AttributeError(name)

    def serve(self):
        self.user = None
        self.garbage = []  # what the request freed, removed once the client has its answer
        body = self.read_body()
        fault = None
        try:
            try:
                with lock:
                    load_control()
                    fault = fault_for(self.command, self.path)
                    if fault and "status" in fault:
                        raise Failure(fault["status"], fault.get("headers"))
                    status, headers, payload = self.route(body)
            except Failure as failure:
                status, headers, payload = failure.status, failure.headers, b""
            self.reply(status, headers, payload, fault.get("truncate") if fault else None)
            if fault and "change" in fault:
                with lock:
                    rel = files_rel(fault.get("target", fault["path"]))
                    with open(inside(FILES, rel), "wb") as f:
                        f.write(fault["change"].encode())
                    checksums.pop(rel, None)
                    touched(rel)
        finally:
            for path in [body] + self.garbage:
                if os.path.lexists(path):
                    remove(path)

    def read_body(self):
        """Streams the request body into a new file of TMP, empty when there is none."""
        length = int(self.headers.get("Content-Length") or 0)
        path = os.path.join(TMP, secrets.token_hex(8))
        with open(path, "wb") as f:
            while length > 0:
                block = self.rfile.read(min(length, 1 << 20))
                if not block:
                    break
                f.write(block)
                length -= len(block)
        return path

    def reply(self, status, headers, payload=b"", truncate=None):
        size = os.path.getsize(payload) if isinstance(payload, str) else len(payload)
        entry = {"method": self.command, "path": self.path, "status": status, "user": self.user,
                 "credentials": "Authorization" in self.headers,
                 "headers": {n: self.headers[n] for n in RELEVANT if n in self.headers}}
        with lock, open(os.path.join(FOLDER, "requests.log"), "a") as log:
            log.write(json.dumps(entry) + "\n")
        self.send_response(status)
        for name, value in headers.items():
            self.send_header(name, value)
        self.send_header("Content-Length", str(size))
        if truncate is not None:
            self.send_header("Connection", "close")
            self.close_connection = True
        self.end_headers()
        limit = size if truncate is None else min(truncate, size)
        if isinstance(payload, str):
            with open(payload, "rb") as f:
                while limit > 0 and (block := f.read(min(limit, 1 << 20))):
                    self.wfile.write(block)
                    limit -= len(block)
        else:
            self.wfile.write(payload[:limit])

    def authenticate(self):
        kind, _, value = (self.headers.get("Authorization") or "").partition(" ")
        try:
            login, _, password = base64.b64decode(value, validate=True).decode().partition(":")
        except ValueError:
            login = password = None
        if kind != "Basic" or login != LOGIN or password not in passwords:
            raise Failure(401, {"WWW-Authenticate": 'Basic realm="Nextcloud"'})
        self.user = login

    def route(self, body):
        parts = segments(self.path)
        method = self.command
        if parts[:3] == ["index.php", "login", "v2"]:
            return self.login_flow(parts[3:], body)
        self.authenticate()
        if parts == ["ocs", "v2.php", "cloud", "capabilities"] and method == "GET":
            return capabilities()
        if parts[:3] == ["remote.php", "dav", "files"] and len(parts) >= 4:
            if parts[3] != LOGIN:
                raise Failure(403)
            return self.files("/".join(parts[4:]), body)
        if parts[:3] == ["remote.php", "dav", "uploads"] and len(parts) >= 5:
            if parts[3] != LOGIN:
                raise Failure(403)
            return self.uploads(parts[4], parts[5:], body)
        raise Failure(404)

    # ---- Files --------------------------------------------------------------------------

    def files(self, rel, body):
        path = inside(FILES, rel)
        exists = os.path.exists(path)
        method = self.command
        self.preconditions(rel, exists)
        if method == "PROPFIND":
            return self.propfind("/remote.php/dav/files/" + urllib.parse.quote(LOGIN, safe=""), FILES, rel, True)
        if method == "REPORT":
            # No differential listing here: clients fall back to walking the folders.
            return 403, {"Content-Type": "application/xml; charset=utf-8"}, (
                b'<?xml version="1.0" encoding="utf-8"?>\n<d:error xmlns:d="DAV:"><d:supported-report/></d:error>')
        if method == "MKCOL":
            if exists:
                raise Failure(405)
            if not os.path.isdir(os.path.dirname(path)):
                raise Failure(409)
            os.mkdir(path)
            touched(rel)
            return 201, {}, b""
        if method == "PUT":
            return self.put(rel, body)
        if not exists:
            raise Failure(404)
        if method == "GET":
            if os.path.isdir(path):
                raise Failure(405)
            return 200, self.identity(rel, {"Content-Type": "application/octet-stream"}), path
        if method == "DELETE":
            if not rel:
                raise Failure(403)
            remove(path)
            forget(rel)
            touched(rel.rpartition("/")[0])
            return 204, {}, b""
        if method == "MOVE":
            return self.move(path, rel)
        if method == "PATCH":
            algorithm = (self.headers.get("X-Recalculate-Hash") or "").lower()
            if algorithm not in HASHES or os.path.isdir(path):
                raise Failure(400)
            value = algorithm.upper() + ":" + digest(path, algorithm)
            checksums[rel] = value
            return 200, {"OC-Checksum": value}, b""
        raise Failure(405)

    def put(self, rel, body):
        path = inside(FILES, rel)
        if os.path.isdir(path):
            raise Failure(405)
        if not os.path.isdir(os.path.dirname(path)):
            raise Failure(409)
        return self.install(body, rel, checked_checksum(self.headers.get("OC-Checksum"), body))

    def install(self, source, rel, checksum):
        path = inside(FILES, rel)
        created = not os.path.exists(path)
        if not created and not os.path.isdir(path):
            # Freeing a large file's blocks takes a while: done after the answer.
            self.garbage.append(os.path.join(TMP, "replaced-" + secrets.token_hex(8)))
            os.link(path, self.garbage[-1])
        os.replace(source, path)
        if created:
            forget(rel)
        checksums.pop(rel, None)
        if checksum:
            checksums[rel] = checksum
        touched(rel)
        return (201 if created else 204), self.identity(rel, {}), b""

    def identity(self, rel, headers):
        quoted = '"%s"' % etag_of(rel)
        return dict(headers, **{"ETag": quoted, "OC-ETag": quoted, "OC-FileId": fileids[rel]})

    def move(self, path, rel):
        dst = self.destination()
        target = inside(FILES, dst)
        if not rel or not dst or dst == rel or dst.startswith(rel + "/"):
            raise Failure(403)
        if not os.path.isdir(os.path.dirname(target)):
            raise Failure(409)
        created = not os.path.exists(target)
        if not created:
            remove(target)
        os.rename(path, target)
        moved(rel, dst)
        return (201 if created else 204), {}, b""

    def destination(self):
        """The files-relative target of a MOVE, after Overwrite is checked."""
        header = self.headers.get("Destination")
        if not header:
            raise Failure(400)
        dst = files_rel(header)
        if os.path.exists(inside(FILES, dst)) and self.headers.get("Overwrite", "T") == "F":
            raise Failure(412)
        return dst

    def preconditions(self, rel, exists):
        """If-Match, If-None-Match and the If header's tagged lists, on the request's resource."""
        current = '"%s"' % etag_of(rel) if exists else None
        if_match = self.headers.get("If-Match")
        if if_match is not None and not (exists and (if_match.strip() == "*" or current in tags(if_match))):
            raise Failure(412)
        if_none = self.headers.get("If-None-Match")
        if if_none is not None and exists and (if_none.strip() == "*" or current in tags(if_none)):
            raise Failure(304 if self.command == "GET" else 412)
        if self.headers.get("If") is not None and not if_lists_hold(self.headers["If"], rel):
            raise Failure(412)

    # ---- Listings -----------------------------------------------------------------------

    def propfind(self, prefix, root, rel, files):
        depth = self.headers.get("Depth", "infinity")
        if depth not in ("0", "1"):
            raise Failure(403)
        path = inside(root, rel)
        if not os.path.exists(path):
            raise Failure(404)
        listed = [rel]
        if depth == "1" and os.path.isdir(path):
            listed += [(rel + "/" + name).lstrip("/") for name in sorted(os.listdir(path))]
        responses = "".join(self.entry(prefix, root, item, files) for item in listed)
        body = ('<?xml version="1.0"?>\n<d:multistatus xmlns:d="DAV:" xmlns:s="http://sabredav.org/ns" '
                'xmlns:oc="http://owncloud.org/ns" xmlns:nc="http://nextcloud.org/ns">%s</d:multistatus>' % responses)
        return 207, {"Content-Type": "application/xml; charset=utf-8"}, body.encode()

    def entry(self, prefix, root, rel, files):
        path = inside(root, rel)
        info = os.stat(path)
        folder = os.path.isdir(path)
        props = ["<d:getlastmodified>%s</d:getlastmodified>" % email.utils.formatdate(info.st_mtime, usegmt=True),
                 "<d:resourcetype>%s</d:resourcetype>" % ("<d:collection/>" if folder else "")]
        if not folder:
            props.append("<d:getcontentlength>%d</d:getcontentlength>" % info.st_size)
        if files:
            props += ["<d:getetag>&quot;%s&quot;</d:getetag>" % etag_of(rel), "<oc:fileid>%s</oc:fileid>" % fileids[rel]]
            if rel in checksums:
                props.append("<oc:checksums><oc:checksum>%s</oc:checksum></oc:checksums>" % escape(checksums[rel]))
        else:
            props.append("<d:getetag>&quot;%x-%x&quot;</d:getetag>" % (info.st_mtime_ns, info.st_size))
        return ("<d:response><d:href>%s</d:href><d:propstat><d:prop>%s</d:prop>"
                "<d:status>HTTP/1.1 200 OK</d:status></d:propstat></d:response>"
                % (escape(href(prefix, rel, folder)), "".join(props)))

    # ---- Chunked uploads ----------------------------------------------------------------

    def uploads(self, session, rest, body):
        folder = inside(UPLOADS, session)
        method = self.command
        if not rest:
            if method == "MKCOL":
                if os.path.exists(folder):
                    raise Failure(405)
                os.mkdir(folder)
                forget_joined(session)
                return 201, {}, b""
            if method == "PROPFIND":
                return self.propfind("/remote.php/dav/uploads/" + urllib.parse.quote(LOGIN, safe=""), UPLOADS, session,
                                     False)
            if method == "DELETE":
                if not os.path.isdir(folder):
                    raise Failure(404)
                forget_joined(session)
                shutil.rmtree(folder)
                return 204, {}, b""
            raise Failure(405)
        if len(rest) != 1:
            raise Failure(404)
        if not os.path.isdir(folder):
            raise Failure(404)
        if rest[0] == ".file" and method == "MOVE":
            return self.assemble(session, folder)
        if method == "PUT" and is_number(rest[0]) and 1 <= int(rest[0]) <= 10000:
            chunk = inside(UPLOADS, session + "/" + rest[0])
            os.replace(body, chunk)
            state = running.setdefault(session, {"next": 1, "digest": hashlib.sha256(), "done": None,
                                                 "joined": os.path.join(TMP, "joined-" + secrets.token_hex(8))})
            if state["digest"] is not None and int(rest[0]) == state["next"]:
                state["next"] += 1
                # Opened here: a chunk sent again later cannot change what the thread reads.
                state["done"] = joiner.submit(extend, state["digest"], state["joined"], open(chunk, "rb"))
            else:
                state["digest"] = None
            return 201, {}, b""
        raise Failure(400 if method == "PUT" else 405)

    def assemble(self, session, folder):
        dst = self.destination()
        target = inside(FILES, dst)
        if not dst or os.path.isdir(target) or not os.path.isdir(os.path.dirname(target)):
            raise Failure(409)
        names = sorted((n for n in os.listdir(folder) if is_number(n)), key=int)
        total = sum(os.path.getsize(os.path.join(folder, n)) for n in names)
        if self.headers.get("OC-Total-Length") is not None and self.headers["OC-Total-Length"] != str(total):
            raise Failure(400)
        state = running.get(session)
        if state and state["digest"] is not None and state["next"] == len(names) + 1 and names[-1:] == [str(len(names))]:
            state["done"].result()
            del running[session]
            joined, known = state["joined"], {"sha256": state["digest"].hexdigest()}
        else:
            forget_joined(session)
            joined, known = os.path.join(TMP, "assembly-" + secrets.token_hex(8)), {}
            with open(joined, "wb") as out:
                for name in names:
                    with open(os.path.join(folder, name), "rb") as chunk:
                        while os.copy_file_range(chunk.fileno(), out.fileno(), 1 << 30):
                            pass
        try:
            checksum = checked_checksum(self.headers.get("OC-Checksum"), joined, known)
            answer = self.install(joined, dst, checksum)
        finally:
            if os.path.exists(joined):
                os.remove(joined)
        self.garbage.append(os.path.join(TMP, "session-" + secrets.token_hex(8)))
        os.rename(folder, self.garbage[-1])
        return answer

    # ---- Login flow v2 ------------------------------------------------------------------

    def login_flow(self, rest, body):
        with open(body, "rb") as f:
            form = urllib.parse.parse_qs(f.read().decode(errors="replace"))
        if rest == [] and self.command == "POST":
            token = secrets.token_urlsafe(24)
            logins[token] = {"started": time.time(), "granted": None}
            return json_reply(200, {"poll": {"token": token, "endpoint": BASE + "/index.php/login/v2/poll"},
                                    "login": BASE + "/index.php/login/v2/flow/" + token})
        if rest == ["poll"] and self.command == "POST":
            token = (form.get("token") or [""])[0]
            attempt = logins.get(token)
            if attempt is None:
                raise Failure(404)
            if time.time() - attempt["started"] >= control["lifetime"]:
                del logins[token]
                raise Failure(410)
            if attempt["granted"] is None:
                raise Failure(404)
            del logins[token]
            return json_reply(200, {"server": BASE, "loginName": LOGIN, "appPassword": attempt["granted"]})
        if len(rest) == 2 and rest[0] == "flow" and self.command == "GET" and rest[1] in logins:
            # Stands for the user granting access in the browser.
            password = secrets.token_urlsafe(32)
            logins[rest[1]]["granted"] = password
            passwords.add(password)
            return 200, {"Content-Type": "text/plain; charset=utf-8"}, b"Access granted.\n"
        raise Failure(404)


def remove(path):
    shutil.rmtree(path) if os.path.isdir(path) else os.remove(path)


def is_number(name):
    return name.isascii() and name.isdigit()


def tags(header):
    return {t.strip().removeprefix("W/") for t in header.split(",")}


def if_lists_hold(header, request_rel):
    """RFC 4918 If header: true when one of its lists holds; only entity tags can hold here."""
    resource, i, lists = request_rel, 0, []
    while i < len(header):
        c = header[i]
        if c == "<":
            end = header.index(">", i)
            try:
                resource = files_rel(header[i + 1:end])
            except Failure:
                resource = None  # outside this store: none of its entity tags can match
            i = end + 1
        elif c == "(":
            end = header.index(")", i)
            lists.append((resource, header[i + 1:end]))
            i = end + 1
        else:
            i += 1
    for rel, conditions in lists:
        holds, negate, j = True, False, 0
        while j < len(conditions):
            if conditions.startswith("Not", j):
                negate, j = True, j + 3
                continue
            c = conditions[j]
            if c in "[<":
                end = conditions.index("]" if c == "[" else ">", j)
                value = conditions[j + 1:end]
                if c == "[" and rel is not None:
                    exists = os.path.exists(inside(FILES, rel))
                    result = exists and value.removeprefix("W/") == '"%s"' % etag_of(rel)
                else:
                    result = False  # no locks here, so no state token is current
                holds = holds and (result != negate)
                negate, j = False, end + 1
            else:
                j += 1
        if holds:
            return True
    return False


def json_reply(status, value):
    return status, {"Content-Type": "application/json; charset=utf-8"}, json.dumps(value).encode()


def capabilities():
    return json_reply(200, {"ocs": {"meta": {"status": "ok", "statuscode": 200, "message": "OK"}, "data": {
        "version": {"major": 30, "minor": 0, "micro": 0, "string": "30.0.0"},
        "capabilities": {"core": {"webdav-root": "remote.php/webdav"},
                         "files": {"bigfilechunking": True},
                         "dav": {"chunking": "1.0"},
                         "checksums": {"supportedTypes": ["SHA256", "SHA1", "MD5"], "preferredUploadType": "SHA256"},
                         "files_sharing": {"public": {"enabled": False}}}}}})


serve_forever(Handler, PORT, CERT, KEY)

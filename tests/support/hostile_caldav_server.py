#!/usr/bin/env python3
"""A CalDAV server that misbehaves on purpose, over HTTPS on 127.0.0.1, for the calendar tests.

Usage: hostile_caldav_server.py PORT FOLDER CERTIFICATE KEY MODE COUNT

Discovery is ordinary: principal /p/anne/, calendar home /cal/, one collection /cal/w/ named
"Hostile" that holds events and has no sync token, so every refresh lists it in full. The
listing of events names COUNT objects without their data; to-dos are none. Then, by MODE:
  large   every calendar-multiget answers each path asked with an event of March 2024 whose
          description makes it just under 1 MiB;
  silent  every calendar-multiget answers an empty multistatus;
  stalled the listing of events never answers.
FOLDER/mode, when present, holds "MODE COUNT" and replaces the two arguments from the next
request on. Any login is accepted. Every request is appended to FOLDER/requests.log as one line: the
method, then "multiget", "query" or the path. Tracebacks go to FOLDER/errors.log.
"""
import os, re, sys, threading, time
from http.server import BaseHTTPRequestHandler

from loopback_https import serve_forever

PORT, FOLDER, CERT, KEY, MODE, COUNT = int(sys.argv[1]), sys.argv[2], sys.argv[3], sys.argv[4], sys.argv[5], int(sys.argv[6])
sys.stderr = open(os.path.join(FOLDER, "errors.log"), "a", buffering=1)
log_lock = threading.Lock()


def current():
    """MODE and COUNT as FOLDER/mode has them, else as given on the command line."""
    try:
        with open(os.path.join(FOLDER, "mode")) as f:
            mode, count = f.read().split()
            return mode, int(count)
    except (OSError, ValueError):
        return MODE, COUNT

MULTISTATUS = '<?xml version="1.0" encoding="utf-8"?>\n<d:multistatus xmlns:d="DAV:" xmlns:c="urn:ietf:params:xml:ns:caldav">%s</d:multistatus>'
OK = "<d:status>HTTP/1.1 200 OK</d:status>"


def prop_response(href, props):
    return "<d:response><d:href>%s</d:href><d:propstat><d:prop>%s</d:prop>%s</d:propstat></d:response>" % (href, props, OK)


def large_event(href):
    uid = href.rsplit("/", 1)[-1]
    line = "DESCRIPTION:" + "x" * 60
    folded = [line] + [" " + "y" * 73 for _ in range(13_300)]
    text = "\r\n".join(["BEGIN:VCALENDAR", "VERSION:2.0", "PRODID:-//Hostile//EN", "BEGIN:VEVENT", "UID:" + uid,
                        "DTSTAMP:20240101T000000Z", "DTSTART:20240310T090000Z", "DTEND:20240310T100000Z",
                        "SUMMARY:Lourd " + uid] + folded + ["END:VEVENT", "END:VCALENDAR", ""])
    return text


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def record(self, what):
        with log_lock, open(os.path.join(FOLDER, "requests.log"), "a") as log:
            log.write("%s %s\n" % (self.command, what))

    def reply(self, body):
        data = body.encode()
        self.send_response(207)
        self.send_header("Content-Type", "application/xml; charset=utf-8")
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def do_PROPFIND(self):
        body = self.rfile.read(int(self.headers.get("Content-Length", "0"))).decode()
        self.record(self.path)
        if "current-user-principal" in body:
            props = "<d:current-user-principal><d:href>/p/anne/</d:href></d:current-user-principal>"
            return self.reply(MULTISTATUS % prop_response(self.path, props))
        if "calendar-home-set" in body:
            props = "<c:calendar-home-set><d:href>/cal/</d:href></c:calendar-home-set>"
            return self.reply(MULTISTATUS % prop_response("/p/anne/", props))
        props = ("<d:displayname>Hostile</d:displayname><d:resourcetype><d:collection/><c:calendar/></d:resourcetype>"
                 '<c:supported-calendar-component-set><c:comp name="VEVENT"/></c:supported-calendar-component-set>')
        return self.reply(MULTISTATUS % prop_response("/cal/w/", props))

    def do_REPORT(self):
        body = self.rfile.read(int(self.headers.get("Content-Length", "0"))).decode()
        mode, count = current()
        if "calendar-multiget" in body:
            self.record("multiget")
            if mode != "large":
                return self.reply(MULTISTATUS % "")
            hrefs = re.findall(r"<d:href>([^<]*)</d:href>", body)
            parts = [prop_response(h, '<d:getetag>"e"</d:getetag><c:calendar-data>%s</c:calendar-data>' % large_event(h))
                     for h in hrefs]
            return self.reply(MULTISTATUS % "".join(parts))
        self.record("query")
        if 'name="VTODO"' in body:
            return self.reply(MULTISTATUS % "")
        if mode == "stalled":
            while True:
                time.sleep(60)
        listing = "".join(prop_response("/cal/w/o%d.ics" % i, '<d:getetag>"e%d"</d:getetag>' % i) for i in range(count))
        return self.reply(MULTISTATUS % listing)


serve_forever(Handler, PORT, CERT, KEY)

"""A logging TCP proxy on loopback: each connection's request line, first reply byte, bytes and
who closed it first, on the caller's monotonic clock, to see when a player lets go of an old
stream and when the new one's bytes reach it."""

import socket
import threading
import time


class Connection:
    def __init__(self, number, accepted):
        self.number = number
        self.accepted = accepted
        self.request = ""
        self.first_reply = None   # when the first byte of the reply reached the client
        self.first_body = None    # when the first byte after the reply's head did
        self.head = b""
        self.reply_bytes = 0
        self.client_closed = None  # when the client closed its side (or reset)
        self.server_closed = None
        self.lock = threading.Lock()

    def describe(self, zero):
        def at(t):
            return "%+.3f" % (t - zero) if t is not None else "-"
        status = self.head.split(b"\r\n", 1)[0].decode("latin-1", "replace")
        return ("#%d %s accepted %s reply %s body %s client-closed %s server-closed %s "
                "%d bytes [%s]" % (self.number, self.request, at(self.accepted),
                                   at(self.first_reply), at(self.first_body),
                                   at(self.client_closed), at(self.server_closed),
                                   self.reply_bytes, status))


class LoggingProxy:
    """Listens on a free loopback port and forwards every connection to `upstream` (host, port)."""

    def __init__(self, upstream):
        self.upstream = upstream
        self.listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(64)
        self.port = self.listener.getsockname()[1]
        self.connections = []
        self._lock = threading.Lock()
        self._stopped = False
        self._thread = threading.Thread(target=self._accept, daemon=True)
        self._thread.start()

    def close(self):
        self._stopped = True
        try:
            # Wakes the accept.
            socket.create_connection(("127.0.0.1", self.port), timeout=2).close()
        except OSError:
            pass
        self._thread.join(10)
        self.listener.close()

    def since(self, zero):
        """Connections accepted or still open after `zero`."""
        with self._lock:
            return [c for c in self.connections
                    if c.accepted >= zero or c.client_closed is None or c.client_closed >= zero]

    def _accept(self):
        while True:
            client, _ = self.listener.accept()
            if self._stopped:
                client.close()
                return
            with self._lock:
                conn = Connection(len(self.connections) + 1, time.monotonic())
                self.connections.append(conn)
            try:
                server = socket.create_connection(self.upstream, timeout=10)
                server.settimeout(None)
            except OSError:
                client.close()
                conn.server_closed = time.monotonic()
                continue
            for sock in (client, server):
                sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
            threading.Thread(target=self._up, args=(conn, client, server), daemon=True).start()
            threading.Thread(target=self._down, args=(conn, client, server), daemon=True).start()

    @staticmethod
    def _up(conn, client, server):
        while True:
            try:
                data = client.recv(65536)
            except OSError:
                data = b""
            if not data:
                conn.client_closed = time.monotonic()
                try:
                    server.shutdown(socket.SHUT_WR)
                except OSError:
                    pass
                return
            if not conn.request:
                conn.request = data.split(b"\r\n", 1)[0].decode("latin-1", "replace")
            try:
                server.sendall(data)
            except OSError:
                return

    @staticmethod
    def _down(conn, client, server):
        while True:
            try:
                data = server.recv(65536)
            except OSError:
                data = b""
            if not data:
                conn.server_closed = time.monotonic()
                try:
                    client.shutdown(socket.SHUT_WR)
                except OSError:
                    pass
                server.close()
                return
            now = time.monotonic()
            if conn.first_reply is None:
                conn.first_reply = now
            if conn.first_body is None:
                conn.head += data
                end = conn.head.find(b"\r\n\r\n")
                if end >= 0 and len(conn.head) > end + 4:
                    conn.first_body = now
                    conn.head = conn.head[:end]
            conn.reply_bytes += len(data)
            try:
                client.sendall(data)
            except OSError:
                conn.client_closed = conn.client_closed or time.monotonic()
                server.close()
                return

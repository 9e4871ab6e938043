"""The part every loopback proxy of the host checks shares: a listener on a free loopback port that,
for each connection the requestor makes, connects to the node and hands both sockets (Nagle off) to
the proxy's serve(client, node), which starts the threads that carry the two directions."""
import socket
import threading


class LoopbackProxy:
    def __init__(self, node_port):
        self.node_port = node_port
        self._listener = socket.socket()
        self._listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self._listener.bind(("127.0.0.1", 0))
        self._listener.listen(16)
        self.port = self._listener.getsockname()[1]
        self._open = True
        threading.Thread(target=self._accept, daemon=True).start()

    def close(self):
        self._open = False
        self._listener.close()

    def serve(self, client, node):
        raise NotImplementedError

    def _accept(self):
        while self._open:
            try:
                client, _ = self._listener.accept()
            except OSError:
                return
            try:
                node = socket.create_connection(("127.0.0.1", self.node_port))
            except OSError:
                client.close()
                continue
            for s in (client, node):
                s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
            self.serve(client, node)


def shut_down(*sockets):
    for s in sockets:
        try:
            s.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass


def close(*sockets):
    for s in sockets:
        try:
            s.close()
        except OSError:
            pass

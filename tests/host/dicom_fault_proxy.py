"""A loopback TCP proxy in front of a DICOM node that misbehaves on one object: every byte goes
through unchanged until the requestor sends the object's marker (a value only it holds);
then, in "abort" mode, the proxy answers with an A-ABORT and closes both sides (the node never sees
the object), and in "late" mode it holds the node's answer for the delay before passing it on (the
node has stored the object by then). Each connection misbehaves once, on the first sight of the
marker."""
import threading
import time

from loopback_proxy import LoopbackProxy, close, shut_down

A_ABORT = bytes([0x07, 0x00, 0, 0, 0, 4, 0, 0, 2, 0])  # source: service provider, reason 0


class FaultProxy(LoopbackProxy):
    def __init__(self, node_port, marker, mode, delay=0.0):
        self.marker, self.mode, self.delay = marker.encode(), mode, delay
        self.faults = 0
        super().__init__(node_port)

    def serve(self, client, node):
        state = {"seen": False}
        threading.Thread(target=self._upstream, args=(client, node, state), daemon=True).start()
        threading.Thread(target=self._downstream, args=(node, client, state), daemon=True).start()

    def _upstream(self, client, node, state):
        tail = b""
        try:
            while True:
                chunk = client.recv(65536)
                if not chunk:
                    break
                if not state["seen"] and self.marker in tail + chunk:
                    state["seen"] = True
                    self.faults += 1
                    if self.mode == "abort":
                        client.sendall(A_ABORT)
                        break
                tail = (tail + chunk)[-len(self.marker):]
                node.sendall(chunk)
        except OSError:
            pass
        shut_down(client, node)

    def _downstream(self, node, client, state):
        held = False
        try:
            while True:
                chunk = node.recv(65536)
                if not chunk:
                    break
                if state["seen"] and self.mode == "late" and not held:
                    held = True
                    time.sleep(self.delay)
                client.sendall(chunk)
        except OSError:
            pass
        close(client, node)

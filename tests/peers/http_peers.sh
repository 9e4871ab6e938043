# Sourced by the HTTP client's peer checks and benchmarks: starts nginx (plain HTTP and TLS with
# HTTP/2 under a test CA made here with openssl) and the Python HTTP fake on 127.0.0.1 at ports
# chosen at run time, and stops them by their PIDs.
#   http_peers_start DIR   sets HTTP_BASE, HTTPS_BASE, FAKE_BASE, TEST_CA, WRONG_CA, PEER_WWW
#   http_peers_stop
# The caller checks for nginx, openssl and /usr/bin/python3 first (exit 77 when missing).

HTTP_PEERS_PIDS=()

http_peers_free_ports() {
  /usr/bin/python3 - "$1" <<'PY'
import socket, sys
socks = []
for _ in range(int(sys.argv[1])):
    s = socket.socket(); s.bind(("127.0.0.1", 0)); socks.append(s)
print(" ".join(str(s.getsockname()[1]) for s in socks))
PY
}

http_peers_make_ca() {  # dir name: a CA key and certificate, dir/name.pem
  openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=$2" -keyout "$1/$2.key" -out "$1/$2.pem" 2>/dev/null
}

http_peers_start() {
  local dir=$1 nginx_bin
  nginx_bin=$(command -v nginx || echo /usr/sbin/nginx)
  mkdir -p "$dir/www/dir" "$dir/tmp" "$dir/logs"
  http_peers_make_ca "$dir" test-ca
  http_peers_make_ca "$dir" wrong-ca
  openssl req -newkey rsa:2048 -nodes -subj "/CN=127.0.0.1" -keyout "$dir/server.key" -out "$dir/server.csr" 2>/dev/null
  printf 'subjectAltName=IP:127.0.0.1,DNS:localhost\n' > "$dir/san.ext"
  openssl x509 -req -in "$dir/server.csr" -CA "$dir/test-ca.pem" -CAkey "$dir/test-ca.key" -CAcreateserial -days 2 \
    -extfile "$dir/san.ext" -out "$dir/server.pem" 2>/dev/null

  printf 'small file\n' > "$dir/www/small.txt"
  printf '<html>index</html>\n' > "$dir/www/dir/index.html"
  head -c 2097152 /dev/urandom > "$dir/www/two-mb.bin"

  local ports http https fake
  ports=$(http_peers_free_ports 3)
  read -r http https fake <<< "$ports"
  cat > "$dir/nginx.conf" <<CONF
daemon off;
master_process off;
worker_processes 1;
pid $dir/nginx.pid;
error_log $dir/logs/error.log;
events { worker_connections 512; }
http {
  access_log off;
  client_body_temp_path $dir/tmp/body;
  proxy_temp_path $dir/tmp/proxy;
  fastcgi_temp_path $dir/tmp/fastcgi;
  uwsgi_temp_path $dir/tmp/uwsgi;
  scgi_temp_path $dir/tmp/scgi;
  sendfile on;
  keepalive_requests 1000000;
  default_type application/octet-stream;
  server {
    listen 127.0.0.1:$http;
    root $dir/www;
    location = /post { return 200 "ok\n"; }
  }
  server {
    listen 127.0.0.1:$https ssl http2;
    ssl_certificate $dir/server.pem;
    ssl_certificate_key $dir/server.key;
    root $dir/www;
    location = /post { return 200 "ok\n"; }
    location = /to-http { return 302 http://127.0.0.1:$fake/echo; }
  }
}
CONF
  "$nginx_bin" -p "$dir" -c "$dir/nginx.conf" > "$dir/logs/nginx.out" 2>&1 &
  HTTP_PEERS_PIDS+=($!)
  /usr/bin/python3 "$SOURCE_DIR/tests/fakes/http_fake.py" "$fake" > "$dir/logs/fake.out" 2>&1 &
  HTTP_PEERS_PIDS+=($!)

  export HTTP_BASE="http://127.0.0.1:$http" HTTPS_BASE="https://127.0.0.1:$https" FAKE_BASE="http://127.0.0.1:$fake"
  export TEST_CA="$dir/test-ca.pem" WRONG_CA="$dir/wrong-ca.pem" PEER_WWW="$dir/www"
  local i
  for i in $(seq 100); do
    if curl -sf -o /dev/null "$HTTP_BASE/small.txt" && curl -sf -o /dev/null --cacert "$TEST_CA" "$HTTPS_BASE/small.txt" &&
       curl -sf -o /dev/null "$FAKE_BASE/status/200"; then
      return 0
    fi
    sleep 0.1
  done
  echo "peers did not start:"; cat "$dir/logs/"*
  return 1
}

http_peers_stop() {
  local pid
  for pid in "${HTTP_PEERS_PIDS[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${HTTP_PEERS_PIDS[@]}"; do wait "$pid" 2>/dev/null || true; done
  HTTP_PEERS_PIDS=()
}

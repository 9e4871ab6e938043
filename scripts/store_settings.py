"""The object store of the main job: the store option and its keys, the [server] values of
"conf/server.ini" that choose it, and the count of the objects that reached it.

server.ini is changed key by key: lines the main job does not own stay as the user wrote them."""
import os
import subprocess

KEY_ID_VARIABLE = "STRANDEL_STORE_KEY_ID"
SECRET_VARIABLE = "STRANDEL_STORE_SECRET"
# The keys of [server] that name the store; a store option rewrites them, nothing else does.
STORE_KEYS = ("Mode", "OSSType", "OSSDomain", "OSSPublic", "OSSBucket", "OSSBucketCT", "OSSAccessKey",
              "OSSAccessSecret")
# How the library marks an enciphered setting.
ENCIPHERED_PREFIX = "ENC:"


class StoreSettings:
    """The store chosen on the command line; None for the store server.ini names already."""

    def __init__(self, kind, endpoint=None, bucket=None, key_id=None, secret=None):
        self.kind, self.endpoint, self.bucket, self.key_id, self.secret = kind, endpoint, bucket, key_id, secret

    @staticmethod
    def from_args(kind, endpoint, bucket, environ):
        if kind is None:
            if endpoint or bucket:
                raise ValueError("--endpoint and --bucket go with --store s3 or --store oss")
            return None
        if kind == "debug":
            return StoreSettings("debug")
        missing = [name for name, value in (("--endpoint", endpoint), ("--bucket", bucket)) if not value]
        missing += [name for name in (KEY_ID_VARIABLE, SECRET_VARIABLE) if not environ.get(name)]
        if missing:
            raise ValueError("--store %s needs %s" % (kind, ", ".join(missing)))
        return StoreSettings(kind, endpoint, bucket, environ[KEY_ID_VARIABLE], environ[SECRET_VARIABLE])

    def server_values(self):
        if self.kind == "debug":
            # The debug store is the local folder "debug" of the module folder; the keys of an
            # earlier S3 or OSS store go (None: the key is removed).
            return dict({key: None for key in STORE_KEYS}, Mode="DEBUG")
        return {"Mode": "OV", "OSSType": "AWSS3" if self.kind == "s3" else "OSS", "OSSDomain": self.endpoint,
                "OSSPublic": self.endpoint, "OSSBucket": self.bucket, "OSSBucketCT": self.bucket,
                "OSSAccessKey": self.key_id, "OSSAccessSecret": self.secret}


def read_lines(path):
    if not os.path.exists(path):
        return []
    with open(path, "rb") as f:
        data = f.read()
    for bom, codec in ((b"\xff\xfe", "utf-16"), (b"\xef\xbb\xbf", "utf-8-sig")):
        if data.startswith(bom):
            return data.decode(codec).splitlines()
    return data.decode("utf-8", errors="replace").splitlines()


def server_ini_values(path):
    """The key=value pairs of section [server]."""
    values, section = {}, None
    for line in read_lines(path):
        text = line.strip()
        if text.startswith("["):
            section = text.strip("[]").lower()
        elif section == "server" and "=" in text and not text.startswith(";"):
            key, value = text.split("=", 1)
            values[key.strip()] = value.strip()
    return values


def names_remote_store(values):
    return all(values.get(key) for key in ("OSSType", "OSSPublic", "OSSBucketCT"))


def configuration_cipher(direction):
    """su_tool's arguments for the configuration files' cipher in the direction ("enc" or "dec")."""
    return ["cipher", direction, "0", "kvq"]


def enciphered(su_tool, text):
    """The value as the library reads an enciphered setting: "ENC:" and the text enciphered with the
    configuration files' key (the foundation's own cipher, through su_tool; the text goes on standard
    input, never on a command line)."""
    done = subprocess.run([su_tool] + configuration_cipher("enc"), input=text, capture_output=True, text=True,
                          check=True)
    return ENCIPHERED_PREFIX + done.stdout.strip()


def deciphered(su_tool, value):
    """The plain text of a value as enciphered() writes it; None when it does not decipher. The cipher
    text goes on standard input and the plain text comes back on su_tool's standard output only."""
    try:
        done = subprocess.run([su_tool] + configuration_cipher("dec"), input=value.removeprefix(ENCIPHERED_PREFIX),
                              capture_output=True, text=True)
    except OSError:  # su_tool not built
        return None
    return done.stdout if done.returncode == 0 and done.stdout else None


def update_server_ini(path, distribution_server, store, encipher=None):
    """Sets DistributionServer, and the store's keys when a store was chosen or the file is new (the
    debug store then); every other line stays. Mode is set at every start, from the store keys the
    file holds (OV for an S3 or OSS store, DEBUG otherwise): the library's login sets it to CBCT,
    whose store the work-server fake cannot give. The file holds keys (enciphered by encipher when
    given): only its owner reads it."""
    wanted = {"DistributionServer": distribution_server}
    if store is None and not os.path.exists(path):
        store = StoreSettings("debug")
    if store is not None:
        wanted.update(store.server_values())
        # The store's keys are kept enciphered, as the library reads them.
        for key in ("OSSAccessKey", "OSSAccessSecret"):
            if encipher and wanted.get(key):
                wanted[key] = encipher(wanted[key])
    else:
        wanted["Mode"] = "OV" if names_remote_store(server_ini_values(path)) else "DEBUG"
    lines, section, done, server_at = read_lines(path), None, set(), None
    out = []
    for line in lines:
        text = line.strip()
        if text.startswith("["):
            if section == "server":
                out += ["%s=%s" % (k, v) for k, v in wanted.items() if k not in done and v is not None]
                done.update(wanted)
            section = text.strip("[]").lower()
            if section == "server":
                server_at = len(out)
        elif section == "server" and "=" in text and not text.startswith(";"):
            key = text.split("=", 1)[0].strip()
            if key in wanted:
                if key not in done and wanted[key] is not None:
                    out.append("%s=%s" % (key, wanted[key]))
                done.add(key)
                continue
        out.append(line)
    if section == "server":
        out += ["%s=%s" % (k, v) for k, v in wanted.items() if k not in done and v is not None]
    elif server_at is None:
        out += ["[server]"] + ["%s=%s" % (k, v) for k, v in wanted.items() if v is not None]
    temporary = path + ".new"
    with open(os.open(temporary, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600), "w") as f:
        f.write("\n".join(out) + "\n")
    os.replace(temporary, path)


def plain_setting(settings, key, decipher):
    """The setting's value as the library reads it: an enciphered one through decipher; None when it
    is enciphered and cannot be deciphered."""
    value = settings.get(key, "")
    if not value.startswith(ENCIPHERED_PREFIX):
        return value
    return decipher(value) if decipher else None


def count_stored(run, settings, environ, decipher=None):
    """The objects in the configured store: files of the debug folder, or the objects of the bucket
    as an S3 listing gives them (botocore; OSS answers the S3 protocol too); None when the store
    cannot be asked. Keys missing from the environment are taken from the settings, enciphered ones
    through decipher."""
    if settings.get("Mode", "OV").upper() == "DEBUG":
        return sum(len(files) for _, _, files in os.walk(os.path.join(run, "debug")))
    key_id = environ.get(KEY_ID_VARIABLE) or plain_setting(settings, "OSSAccessKey", decipher)
    secret = environ.get(SECRET_VARIABLE) or plain_setting(settings, "OSSAccessSecret", decipher)
    if not key_id or not secret:
        return None
    try:
        import botocore.config
        import botocore.session
        endpoint = settings.get("OSSPublic", "")
        if "://" not in endpoint:
            endpoint = "https://" + endpoint
        client = botocore.session.get_session().create_client(
            "s3", endpoint_url=endpoint, aws_access_key_id=key_id, aws_secret_access_key=secret,
            region_name=environ.get("AWS_DEFAULT_REGION", "us-east-1"),
            config=botocore.config.Config(s3={"addressing_style": "path"}, retries={"max_attempts": 1},
                                          connect_timeout=5, read_timeout=10))
        count = 0
        for page in client.get_paginator("list_objects_v2").paginate(Bucket=settings.get("OSSBucketCT", "")):
            count += page.get("KeyCount", 0)
        return count
    except Exception:  # no botocore, or the store cannot be reached: nothing to count now
        return None

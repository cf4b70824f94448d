"""velantrix-web as a program: its command line, the server it follows, its end, and access."""

import re
import signal
import socket
import ssl
import subprocess
import time
import urllib.error
import urllib.request

from support.harness import (PATIENCE, THERE_ADDRESS, OtherNetwork, Server, SoundServer, SystemTest,
                             clean_environment, die_with_parent, fake, has_sanitizer, program,
                             wait_until)
from support.network import ip
from support.processes import prefer
from support.web import Web
from support.web_listener import LiveListener, connect, read_all, request, status_of

LOGIN = "Basic YW5uYTpzZWNyZXQ="  # anna:secret
WAITING = '{"state":"waiting"}'


def run(*arguments, env=None):
    """Runs velantrix-web to its end."""
    return subprocess.run([program("VELANTRIX_WEB"), *[str(word) for word in arguments]],
                          env=dict(clean_environment(), **(env or {})), capture_output=True,
                          text=True, timeout=PATIENCE, preexec_fn=die_with_parent, check=False)


def fetch(address, context=None, **headers):
    """Status and content of a page."""
    try:
        query = urllib.request.Request(address, headers=headers)
        with urllib.request.urlopen(query, timeout=PATIENCE, context=context) as answer:
            return answer.status, answer.read().decode("utf-8")
    except urllib.error.HTTPError as error:
        with error:
            return error.code, error.read().decode("utf-8")


def send_buffers(address):
    """Bytes that the kernel may keep for each connection to the web address."""
    return [int(size) for size in re.findall(r"skmem:\(r\d+,rb\d+,t\d+,tb(\d+)", subprocess.run(
        ["ss", "-tmnH", "state", "established", "sport", "=", address.rsplit(":", 1)[1]],
        capture_output=True, text=True, check=True).stdout)]


class CommandLine(SystemTest):
    def test_wrong_usage_is_one_sentence_and_status_2(self):
        for words in (["--colour"], ["a", "b"], ["a:b"], ["a:0"], ["a:65536"], ["a:1:2"], [":59010"],
                      ["two words"], ["http://a"], ["--listen", "59080"], ["--listen", "::1:80"],
                      ["--listen", "here:80"], ["--listen", "[127.0.0.1]:80"],
                      ["--listen", "127.0.0.1:65536"], ["--max-listeners", "0"],
                      ["--max-listeners", "many"], ["--max-listeners", "0x10"],
                      ["--max-listeners", "100001"], [".."], [".local"],
                      ["--host-name", "a..b"], ["--title", "two\nlines"], ["--title", 256 * "a"],
                      ["--title", "\udcff\udcfe"],
                      ["--host-name", "a/b"], ["--certificate", "a"], ["--key", "a"],
                      ["--icecast", "ftp://a/b.ogg"], ["--icecast", "http://u:topsecret@/"],
                      ["http://u:topsecret@a/b.ogg"], ["a", "http://u:topsecret@a/b.ogg"],
                      ["a", "source:topsecret@h/x"], ["--icecats=source:topsecret@h/x"],
                      ["--icecats", "http://source:a@topsecret@h/x"],
                      ["--host-name", "source:topsecret@h"],
                      ["--max-listeners=source:topsecret@h"]):
            with self.subTest(words=words):
                result = run(*words)
                self.assertEqual(result.returncode, 2, result)
                self.assertRegex(result.stderr, r"\Avelantrix-web: [^\n]+\n\Z")
                self.assertEqual(result.stdout, "")
                self.assertNotIn("topsecret", result.stderr)

    def test_a_complaint_is_whole_although_a_login_looks_like_a_part_of_it(self):
        password = ("the Icecast server needs a password: set VELANTRIX_ICECAST_PASSWORD, or give it "
                    "after the user name, as in http://source:PASSWORD@HOST:8000/velantrix.ogg")
        for words, sentence in (
                (["--icecast", "http://source@h:8000/x.ogg"], password),
                (["--icecast", "http://u@h/x"], password),
                (["--title", "a@b", "--listen", "x"],
                 "--listen needs ADDRESS:PORT, such as 127.0.0.1:59080 or [::]:59080"),
                (["--host-name", "a@b"],
                 "--host-name must consist of letters, digits, '-', '_' and single dots")):
            with self.subTest(words=words):
                self.assertEqual(run(*words).stderr, f"velantrix-web: {sentence}\n")

    def test_an_empty_value_is_wrong_usage_and_opens_nothing(self):
        for words in ([""], ["--listen", ""], ["--title", ""], ["--password-file", ""],
                      ["--certificate", "", "--key", ""], ["--host-name", ""],
                      ["--max-listeners", ""], ["--icecast", ""], ["--password-file="]):
            with self.subTest(words=words):
                result = run(*words)
                self.assertEqual(result.returncode, 2, result)
                self.assertRegex(result.stderr, r"\Avelantrix-web: [^\n]+\n\Z")
                self.assertEqual(result.stdout, "")

    def test_help_and_version_go_to_standard_output(self):
        for word, content in (("--help", "--max-listeners"), ("--version", r"velantrix-web \d")):
            result = run(word)
            self.assertEqual((result.returncode, result.stderr), (0, ""))
            self.assertRegex(result.stdout, content)

    def test_what_cannot_be_used_is_one_sentence_and_status_1(self):
        free = ["--listen", "127.0.0.1:0"]
        login = self.folder / "login"
        login.write_text("anna:topsecret\n", encoding="ascii")
        login.chmod(0o644)
        taken = self.enterContext(socket.create_server(("127.0.0.1", 0)))
        for words, sentence in (
                ([*free, "--password-file", login], "is readable by others"),
                ([*free, "--password-file", self.folder / "none"], "No such file"),
                ([*free, "--certificate", login, "--key", login], "cannot use the certificate"),
                (["--listen", f"127.0.0.1:{taken.getsockname()[1]}"], "Address already in use"),
                (["--listen", "203.0.113.1:0"], "cannot listen")):
            with self.subTest(words=words):
                result = run(*words)
                self.assertEqual(result.returncode, 1, result)
                self.assertRegex(result.stderr, r"\Avelantrix-web: [^\n]+\n\Z")
                self.assertIn(sentence, result.stderr)
                self.assertNotIn("topsecret", result.stderr)

class WithoutServer(SystemTest):
    def test_it_listens_to_both_kinds_of_addresses(self):
        with Web(host=None, listen="[::]:0") as web:
            address = web.address()
            port = address.rsplit(":", 1)[1]
            for host in ("127.0.0.1", "[::1]", "localhost"):
                self.assertEqual(fetch(f"http://{host}:{port}/status")[0], 200)

    def test_a_server_that_starts_later_is_found(self):
        with Web(host=None) as web, LiveListener(web.address()) as listener:
            web.out.wait_for("no server has answered yet, still searching")
            wait_until(lambda: WAITING in listener.texts, "the listener is told to wait")
            self.assertIsNone(status_of(web.address())["server"])
            sound = self.enterContext(SoundServer())
            self.enterContext(Server(sound=sound, rate=48000)).wait_for_capture()
            wait_until(lambda: len(listener.numbers) > 10, "the sound comes")
            self.assertEqual(status_of(web.address())["server"], "127.0.0.1:59010")

    def test_a_given_server_that_does_not_answer_is_told_once(self):
        with Web() as web, LiveListener(web.address()) as listener:
            web.out.wait_for("raw: 127.0.0.1:59010 does not answer, trying again")
            wait_until(lambda: WAITING in listener.texts, "the listener is told to wait")
            time.sleep(3)
            self.assertEqual("".join(web.out.all()).count("does not answer"), 1)

    def test_a_password_without_tls_is_warned_of_and_asked_for(self):
        login = self.folder / "login"
        login.write_text("anna:secret\n", encoding="ascii")
        login.chmod(0o600)
        with Web("--password-file", login) as web:
            address = web.address()
            web.err.wait_for(re.compile("unencrypted"))
            self.assertEqual(fetch(address + "/")[0], 401)
            self.assertEqual(fetch(address + "/", Authorization=LOGIN)[0], 200)
            self.assertNotIn("secret", "".join(web.out.all() + web.err.all()))

    def test_a_host_name_of_ones_own_is_let_in_and_others_are_not(self):
        with Web("--host-name", "radio.example", "--host-name", "other.example") as web:
            address = web.address()
            for host, status in (("radio.example", 200), ("other.example:80", 200),
                                 (socket.gethostname(), 200), ("attacker.example", 403)):
                self.assertEqual(fetch(address + "/", Host=host)[0], status, host)


class Tls(SystemTest):
    def setUp(self):
        super().setUp()
        self.certificate, self.key = self.folder / "certificate.pem", self.folder / "key.pem"
        subprocess.run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt",
                        "ec_paramgen_curve:prime256v1", "-nodes", "-subj", "/CN=localhost",
                        "-addext", "subjectAltName=IP:127.0.0.1", "-days", "2", "-keyout", self.key,
                        "-out", self.certificate], check=True, capture_output=True)
        sound = self.enterContext(SoundServer())
        self.enterContext(Server(sound=sound, rate=48000)).wait_for_capture()
        self.web = self.enterContext(
            Web("--certificate", self.certificate, "--key", self.key))
        self.address = self.web.address()
        self.context = ssl.create_default_context(cafile=self.certificate)

    def secure(self, context):
        return context.wrap_socket(connect(self.address), server_hostname="127.0.0.1")

    def test_page_streams_and_live_come_over_tls(self):
        self.assertTrue(self.address.startswith("https://"))
        self.assertEqual(fetch(self.address + "/", self.context)[0], 200)
        with LiveListener(self.address, line=self.secure(self.context)) as listener:
            wait_until(lambda: len(listener.numbers) > 300, "the sound comes")
            self.assertEqual(listener.lost(), 0)
            with self.secure(self.context) as line:
                line.sendall(request("/stream.wav"))
                content = b""
                while len(content) < 200000:
                    content += line.recv(65536)
                self.assertIn(b"RIFF", content)
                self.assertLessEqual(max(send_buffers(self.address)), 65536)
            self.web.child.send_signal(signal.SIGTERM)
            wait_until(lambda: listener.end == 1001, "the listener is told of the end")
            self.assertEqual(self.web.wait(), 0)

    def test_versions_before_1_2_are_refused(self):
        for version, spoken in ((ssl.TLSVersion.TLSv1_1, False), (ssl.TLSVersion.TLSv1_2, True),
                                (ssl.TLSVersion.TLSv1_3, True)):
            context = ssl.create_default_context(cafile=self.certificate)
            context.minimum_version = context.maximum_version = version
            context.set_ciphers("DEFAULT:@SECLEVEL=0")
            try:
                with self.secure(context) as line:
                    self.assertIn("TLSv1.", line.version())
                    self.assertTrue(spoken, version)
            except (ssl.SSLError, ConnectionResetError):
                self.assertFalse(spoken, version)

    def test_who_does_not_speak_tls_harms_nobody(self):
        with connect(self.address) as line:
            line.sendall(request("/"))
            self.assertNotIn(b"200 OK", read_all(line))
        self.assertEqual(fetch(self.address + "/", self.context)[0], 200)


class Vanishing(SystemTest):
    def test_listeners_who_leave_the_network_without_a_word_lose_their_place(self):
        """Whether sound is sent to them or the server is away meanwhile."""
        there = self.enterContext(OtherNetwork())
        sound = self.enterContext(SoundServer())
        self.enterContext(Server(sound=sound, rate=48000,
                                 prefix=there.command())).wait_for_capture()
        webs = [self.enterContext(Web(host=host, listen=f"{THERE_ADDRESS}:0",
                                      prefix=there.command()))
                for host in ("127.0.0.1", "127.0.0.1:9")]
        heard, waiting = (self.enterContext(LiveListener(web.address(), "?format=opus&rate=20"))
                          for web in webs)
        wait_until(lambda: heard.numbers and waiting.texts, "both hear something")
        ip("addr", "flush", "dev", "vxhere")
        for web in webs:
            web.out.wait_for("listener to /live opus 20 disconnected, 0 in total", timeout=60)


class MovedServer(SystemTest):
    """A listener hears on when the server is at another address."""

    def setUp(self):
        super().setUp()
        self.sound = self.enterContext(SoundServer())

    def start_server(self, *arguments, prefix=()):
        server = self.enterContext(
            Server(*arguments, sound=self.sound, rate=48000, prefix=prefix))
        server.wait_for_capture()
        return server

    def assert_heard_from(self, web, listener, address):
        web.out.wait_for(f"raw: connected to {address}:59010", timeout=60)
        count = len(listener.numbers)
        wait_until(lambda: len(listener.numbers) > count + 100, "the sound comes")
        self.assertEqual(status_of(web.address())["server"], f"{address}:59010")

    def test_one_that_was_found_is_found_again(self):
        there = self.enterContext(OtherNetwork())
        there.receive_on_cable()
        self.start_server(prefix=there.command())
        with Web(host=None) as web, LiveListener(web.address()) as listener:
            self.assert_heard_from(web, listener, THERE_ADDRESS)
            ip("addr", "add", "10.77.0.3/16", "dev", "vxthere", there=there)
            ip("addr", "del", f"{THERE_ADDRESS}/24", "dev", "vxthere", there=there)
            self.assert_heard_from(web, listener, "10.77.0.3")

    def test_one_that_has_a_name_is_looked_up_anew(self):
        hosts = self.folder / "hosts"
        hosts.write_text("127.0.0.2 vxserver\n", encoding="ascii")
        server = self.start_server("-b", "127.0.0.2")
        with Web(host="vxserver", env={"LD_PRELOAD": fake("preload_hosts.so"),
                                       "VELANTRIX_HOSTS": str(hosts)}) as web, \
                LiveListener(web.address()) as listener:
            self.assert_heard_from(web, listener, "127.0.0.2")
            server.kill()
            hosts.write_text("127.0.0.3 vxserver\n", encoding="ascii")
            self.start_server("-b", "127.0.0.3")
            self.assert_heard_from(web, listener, "127.0.0.3")


class Descriptors(SystemTest):
    """Without a sanitizer: that for undefined behaviour needs descriptors."""

    def setUp(self):
        super().setUp()
        sound = self.enterContext(SoundServer())
        self.enterContext(Server(sound=sound, rate=48000)).wait_for_capture()

    def test_without_descriptors_it_goes_on_and_serves_again_when_there_are_some(self):
        with Web(prefix=["prlimit", "--nofile=40:40"]) as web:
            address = web.address()
            good = self.enterContext(LiveListener(address))
            wait_until(lambda: good.numbers, "the sound comes")
            crowd = [connect(address) for _ in range(60)]
            count = len(good.numbers)
            wait_until(lambda: len(good.numbers) > count + 150, "the sound goes on")
            self.assertEqual(good.lost(), 0)
            for line in crowd:
                line.close()
            later = self.enterContext(wait_until(lambda: self.admitted(address), "one is let in"))
            wait_until(lambda: later.numbers, "another stream is opened")

    @staticmethod
    def admitted(address):
        """A listener, or None while the descriptors are not back."""
        try:
            return LiveListener(address, "?format=opus")
        except OSError:
            return None


class Serving(SystemTest):
    """With a server that captures silence."""

    def setUp(self):
        super().setUp()
        sound = self.enterContext(SoundServer())
        self.enterContext(Server(sound=sound, rate=48000)).wait_for_capture()
        self.web = self.enterContext(Web())
        self.address = self.web.address()

    def listener(self, query=""):
        return self.enterContext(LiveListener(self.address, query))

    def assert_ends_within_a_second(self, web, number):
        """A sanitizer takes longer, and a busy machine is not to be judged."""
        prefer(web.pid)
        before = time.monotonic()
        self.assertEqual(web.stop(number), 0)
        self.assertLess(time.monotonic() - before, 3 if has_sanitizer() else 1)

    def test_signals_end_it_within_a_second_and_tell_listeners(self):
        for number in (signal.SIGINT, signal.SIGTERM):
            with Web() as web:
                listener = self.enterContext(LiveListener(web.address()))
                player = self.enterContext(connect(web.address()))
                player.sendall(request("/stream.mp3"))
                half = self.enterContext(connect(web.address()))
                half.sendall(b"GET /")
                wait_until(lambda: len(listener.numbers) > 100, "the sound comes")
                self.assert_ends_within_a_second(web, number)
                self.assertEqual(listener.end, 1001)
                self.assertTrue(read_all(player).endswith(b"\r\n0\r\n\r\n"))

    def test_it_ends_although_a_listener_does_not_read(self):
        stuck = self.enterContext(connect(self.address, receive_buffer=4096))
        stuck.sendall(request("/stream.wav"))
        time.sleep(2)
        self.assert_ends_within_a_second(self.web, signal.SIGTERM)

    def test_listeners_who_do_not_read_delay_nobody_and_cost_little_memory(self):
        listener = self.listener()
        for path, lines in ((f"/stream.{kind}", "") for kind in ("wav", "flac", "mp3", "ogg")):
            for _ in range(5):
                line = self.enterContext(connect(self.address, receive_buffer=4096))
                line.sendall(request(path, lines))
        stuck = [LiveListener(self.address, line=connect(self.address, receive_buffer=4096))
                 for _ in range(5)]
        wait_until(lambda: len(listener.numbers) > 1000, "seven seconds of sound")
        self.assertEqual(listener.lost(), 0)
        limits = send_buffers(self.address)
        self.assertGreaterEqual(len(limits), 26)
        self.assertLessEqual(max(limits), 131072)
        wait_until(lambda: status_of(self.address)["listeners"] <= 6 + 5 * 2,
                   "the fast streams that nobody reads are closed")
        for each in stuck:
            each.line.close()

    def test_a_listener_who_reads_again_hears_sound_of_now(self):
        listener = self.listener("?format=opus")
        stuck = LiveListener(self.address, "?format=opus",
                             line=connect(self.address, receive_buffer=4096))
        wait_until(lambda: len(listener.numbers) > 800, "eight seconds of sound")
        with stuck:
            wait_until(lambda: stuck.numbers and stuck.numbers[-1] > listener.numbers[-1] - 20,
                       "it has caught up")
        self.assertGreater(stuck.lost(), 0)
        self.assertEqual(listener.lost(), 0)

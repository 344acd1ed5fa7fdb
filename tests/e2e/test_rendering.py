#!/usr/bin/python3
"""The environment of the engine's processes. GDK's GL probe is switched off for them (they draw
with the engine's own EGL), and on a machine with no GPU device also for the app itself, with the
engine's DMA-BUF renderer and its search for a render node (all would start software GL on the
CPU): there the app's own process loads no GL driver. A value the user set is left alone, and the
user's programs (started through the default handler) get the user's environment, without the
app's switches."""

import os
import stat
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402

SWITCHES = {"GDK_GL": "disable", "WEBKIT_DISABLE_DMABUF_RENDERER": "1",
            "WEBKIT_WEB_RENDER_DEVICE_FILE": "/dev/null"}
WITHOUT_GPU_ONLY = {"WEBKIT_DISABLE_DMABUF_RENDERER", "WEBKIT_WEB_RENDER_DEVICE_FILE"}
GL_LIBRARIES = ("libEGL_mesa", "libGLX_mesa", "_dri.so", "libLLVM")  # what software GL loads
ENGINE_PROCESSES = ("WebKitNetworkPr", "WebKitWebProces")  # as /proc/*/comm cuts them


def is_character_device(path):
    try:
        return stat.S_ISCHR(os.stat(path).st_mode)
    except OSError:
        return False


def machine_has_gpu():
    """What the app looks for: a DRM render node, or the NVIDIA driver's control device."""
    if is_character_device("/dev/nvidiactl"):
        return True
    try:
        names = os.listdir("/dev/dri")
    except OSError:
        return False
    return any(name.startswith("renderD") and is_character_device(os.path.join("/dev/dri", name))
               for name in names)


def engine_environments(app_pid):
    """{process name: environment} of the app's engine processes."""
    found = {}
    for pid, _, name, _ in harness.descendants(app_pid):
        if not name.startswith(ENGINE_PROCESSES):
            continue
        try:
            with open(f"/proc/{pid}/environ", "rb") as f:
                variables = f.read().decode(errors="replace").split("\0")
        except OSError:
            continue  # ended meanwhile
        found[name] = dict(v.split("=", 1) for v in variables if "=" in v)
    return found


class RenderingCase(harness.AppCase):
    def expected_engine_values(self):
        """What the engine's processes must carry for each switch (None: not set)."""
        gpu = machine_has_gpu()
        expected = {name: self.app_environment.get(name) for name in SWITCHES}
        for name, value in SWITCHES.items():
            if expected[name] is None and not (gpu and name in WITHOUT_GPU_ONLY):
                expected[name] = value
        return expected

    def check_engine_processes(self):
        environments = engine_environments(self.app.pid)
        self.assertEqual(sorted(environments), list(ENGINE_PROCESSES),
                         "the app's engine processes")
        expected = self.expected_engine_values()
        for process, environment in environments.items():
            for name, value in expected.items():
                with self.subTest(process=process, variable=name):
                    self.assertEqual(environment.get(name), value)

    def check_handed_over_program(self):
        before = len(self.session.handler_environments())
        self.session.fence(self.page, harness.new_tag())
        starts = self.session.handler_environments()
        self.assertEqual(len(starts), before + 1, "one start of the handler")
        handler = starts[-1]
        self.assertEqual(handler.get("HOME"), self.session.home,
                         "the handler runs in the user's environment")
        self.assertTrue(handler.get("DESKTOP_STARTUP_ID"),
                        "the handler is started with the display's launch context")
        for name in SWITCHES:
            with self.subTest(variable=name):
                self.assertEqual(handler.get(name), self.app_environment.get(name),
                                 "only a value the user set reaches the handler")


class WithTheUsersEnvironment(RenderingCase):
    def test_1_the_engine_processes_carry_the_switches(self):
        self.check_engine_processes()

    def test_2_programs_started_for_the_user_do_not(self):
        self.check_handed_over_program()

    def test_3_without_a_gpu_the_app_loads_no_gl_driver(self):
        if machine_has_gpu():
            self.skipTest("the machine has a GPU device: the app keeps the engine's GL")
        with open(f"/proc/{self.app.pid}/maps") as f:
            mapped = {line.split()[-1] for line in f if "/" in line}
        loaded = sorted(path for path in mapped if any(name in path for name in GL_LIBRARIES))
        self.assertEqual(loaded, [], "GL libraries mapped by the app's process")


class WithASwitchTheUserSet(RenderingCase):
    # The user's "0" turns the DMA-BUF renderer back on: it must stay, here and for the handler.
    app_environment = {"WEBKIT_DISABLE_DMABUF_RENDERER": "0"}

    def test_1_the_users_value_reaches_the_engine_processes(self):
        self.check_engine_processes()

    def test_2_and_the_programs_started_for_the_user(self):
        self.check_handed_over_program()


if __name__ == "__main__":
    harness.main()

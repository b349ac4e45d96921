"""An installed kit as a repository: its programs, and the kit target of them
(@<name>//:kit, which the rules take by default as @kmt_kit//:kit)."""

_PROGRAMS = ["QUILL", "PHRAC", "PICVERT", "vfsmake", "kmt"]

def _find(rctx, bin_dir, name):
    for candidate in [name, name.lower()]:
        path = rctx.path(bin_dir + "/" + candidate) if bin_dir else rctx.which(candidate)
        if path and path.exists:
            return path
    fail("kmt_installed_kit: no %s in %s (set KMT_KIT_BIN to the kit's bin folder)" %
         (name, bin_dir or "PATH"))

def _kmt_installed_kit_impl(rctx):
    bin_dir = rctx.attr.bin or rctx.os.environ.get("KMT_KIT_BIN", "")
    for name in _PROGRAMS:
        rctx.symlink(_find(rctx, bin_dir, name), "bin/" + name)
    rctx.file("BUILD.bazel", """
load("@kmtkit//kmt:toolchain.bzl", "kmt_toolchain")

package(default_visibility = ["//visibility:public"])

kmt_toolchain(
    name = "kit",
    quill = "bin/QUILL",
    phrac = "bin/PHRAC",
    picvert = "bin/PICVERT",
    vfsmake = "bin/vfsmake",
    kmt = "bin/kmt",
)
""")

kmt_installed_kit = repository_rule(
    implementation = _kmt_installed_kit_impl,
    attrs = {"bin": attr.string(doc = "The kit's bin folder; KMT_KIT_BIN or PATH without it")},
    environ = ["KMT_KIT_BIN"],
    local = True,
)

"""The kit's programs as one target the rules take (their kit attribute):
kmt_toolchain names each of them, built in the workspace or installed."""

KmtKitInfo = provider(
    doc = "The kit's programs.",
    fields = ["quill", "phrac", "picvert", "vfsmake", "kmt", "files"],
)

def _kmt_toolchain_impl(ctx):
    kit = KmtKitInfo(
        quill = ctx.file.quill,
        phrac = ctx.file.phrac,
        picvert = ctx.file.picvert,
        vfsmake = ctx.file.vfsmake,
        kmt = ctx.file.kmt,
        files = depset([ctx.file.quill, ctx.file.phrac, ctx.file.picvert, ctx.file.vfsmake, ctx.file.kmt]),
    )
    return [kit]

kmt_toolchain = rule(
    implementation = _kmt_toolchain_impl,
    attrs = {
        "quill": attr.label(allow_single_file = True, mandatory = True, cfg = "exec"),
        "phrac": attr.label(allow_single_file = True, mandatory = True, cfg = "exec"),
        "picvert": attr.label(allow_single_file = True, mandatory = True, cfg = "exec"),
        "vfsmake": attr.label(allow_single_file = True, mandatory = True, cfg = "exec"),
        "kmt": attr.label(allow_single_file = True, mandatory = True, cfg = "exec"),
    },
    doc = "The kit's programs: built in the workspace, or an installed kit's (kmt_installed_kit).",
)

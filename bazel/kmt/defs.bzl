"""Build rules over the kit's tools.

Each rule runs one tool a picture, a source or an archive, as an action that
declares its inputs and exactly the outputs the tool writes, with
SOURCE_DATE_EPOCH set (--define=SOURCE_DATE_EPOCH=N; 0 by default) so that
the outputs, and so the cache's keys, are the same on every machine. After
the tool, the action reads the tool's dependency file and fails, naming the
file, when the tool read a file the rule did not declare: in the sandbox the
read itself already fails (the file is not there), and without the sandbox
(--spawn_strategy=local) this check is what keeps the cache honest.
"""

load("@kmtkit//kmt:toolchain.bzl", "KmtKitInfo")

def _kit(ctx):
    return ctx.attr.kit[KmtKitInfo]

def _epoch(ctx):
    return ctx.var.get("SOURCE_DATE_EPOCH", "0")

def _quote(s):
    return "'" + s.replace("'", "'\\''") + "'"

def _run(ctx, tool, args, inputs, outputs, mnemonic, progress, quiet = True):
    """Runs tool with args and its depfile, then checks the depfile against inputs."""
    depfile = ctx.actions.declare_file(outputs[0].basename + ".kmt.d", sibling = outputs[0])
    declared = ctx.actions.declare_file(outputs[0].basename + ".kmt.inputs", sibling = outputs[0])
    ctx.actions.write(declared, "".join([f.path + "\n" for f in inputs]))
    command = "SOURCE_DATE_EPOCH=%s %s %s%s --depfile=%s && sh %s %s %s" % (
        _quote(_epoch(ctx)),
        _quote(tool.path),
        " ".join([_quote(a) for a in args]),
        " --quiet" if quiet else "",
        _quote(depfile.path),
        _quote(ctx.file._check.path),
        _quote(depfile.path),
        _quote(declared.path),
    )
    ctx.actions.run_shell(
        command = command,
        inputs = depset(inputs + [declared, ctx.file._check]),
        tools = [tool] + _kit(ctx).files.to_list(),
        outputs = outputs + [depfile],
        mnemonic = mnemonic,
        progress_message = progress,
    )

_COMMON = {
    "kit": attr.label(
        default = "@kmt_kit//:kit",
        providers = [KmtKitInfo],
        cfg = "exec",
        doc = "The kit's programs (a kmt_toolchain): an installed kit's by default",
    ),
    "_check": attr.label(default = "@kmtkit//kmt:check_depfile.sh", allow_single_file = True),
}

def _name_part(path):
    """The name part a tool makes of a file name: up to the first dot, 8 at most."""
    base = path.split("/")[-1]
    return base.split(".")[0][:8]

def _kmt_messages_impl(ctx):
    unit = ctx.attr.unit or ctx.attr.name
    lan = ctx.actions.declare_file(ctx.attr.name + ".LAN")
    pas = ctx.actions.declare_file(unit + ".PAS")
    args = [ctx.file.src.path, lan.path, pas.path]
    inputs = [ctx.file.src]
    if ctx.file.reference:
        args.append("--reference=" + ctx.file.reference.path)
        inputs.append(ctx.file.reference)
        if ctx.attr.fallback:
            args.append("--fallback")
    if ctx.attr.codepage:
        args.append("--codepage=%d" % ctx.attr.codepage)
    _run(ctx, _kit(ctx).phrac, args, inputs, [lan, pas], "KmtMessages",
         "Compiling messages %s" % ctx.label)
    return [
        DefaultInfo(files = depset([lan, pas])),
        OutputGroupInfo(language_file = depset([lan]), unit = depset([pas])),
    ]

kmt_messages = rule(
    implementation = _kmt_messages_impl,
    attrs = dict(_COMMON, **{
        "src": attr.label(allow_single_file = True, mandatory = True),
        "unit": attr.string(doc = "The unit's name (the rule's name without it)"),
        "reference": attr.label(allow_single_file = True, doc = "The original of a translation"),
        "fallback": attr.bool(),
        "codepage": attr.int(doc = "A UTF-8 source's DOS code page"),
    }),
    doc = "<name>.LAN and <unit>.PAS from a message source (PHRAC).",
)

def _kmt_help_impl(ctx):
    part = _name_part(ctx.file.src.path)
    hlp = ctx.actions.declare_file(part + ".HLP")
    outputs = [hlp]
    args = [ctx.file.src.path, "/o:" + hlp.dirname + "/"]
    inputs = [ctx.file.src]
    if ctx.attr.unit:
        outputs.append(ctx.actions.declare_file(part + ".PAS"))
    else:
        args.append("/nc")
    if ctx.file.container:
        args.append("/a:" + ctx.file.container.path)
        inputs.append(ctx.file.container)
    if ctx.attr.codepage:
        args.append("--codepage=%d" % ctx.attr.codepage)
    _run(ctx, _kit(ctx).quill, args, inputs, outputs, "KmtHelp", "Compiling help %s" % ctx.label)
    return [
        DefaultInfo(files = depset(outputs)),
        OutputGroupInfo(help_file = depset([hlp]), unit = depset(outputs[1:])),
    ]

kmt_help = rule(
    implementation = _kmt_help_impl,
    attrs = dict(_COMMON, **{
        "src": attr.label(allow_single_file = True, mandatory = True),
        "container": attr.label(allow_single_file = True, doc = "The resource container (/a:)"),
        "unit": attr.bool(default = True, doc = "Write the unit (<name>.PAS) too"),
        "codepage": attr.int(),
    }),
    doc = "<name>.HLP (and <name>.PAS), <name> the source's name part cut to 8 (QUILL); " +
          "the output groups help_file and unit hold each alone.",
)

def _kmt_pictures_impl(ctx):
    out_dir = ctx.attr.out_dir or ctx.attr.name
    outputs = []
    for src in ctx.files.srcs:
        vif = ctx.actions.declare_file(out_dir + "/" + _name_part(src.path) + ".VIF")
        args = [src.path, str(ctx.attr.version), "--output-directory=" + vif.dirname]
        inputs = [src]
        if ctx.file.palette:
            args.append("--palette=" + ctx.file.palette.path)
            inputs.append(ctx.file.palette)
        if ctx.attr.dither:
            args.append("--dither=" + ctx.attr.dither)
        _run(ctx, _kit(ctx).picvert, args, inputs, [vif], "KmtPicture",
             "Converting %s" % src.short_path)
        outputs.append(vif)
    return [DefaultInfo(files = depset(outputs))]

kmt_pictures = rule(
    implementation = _kmt_pictures_impl,
    attrs = dict(_COMMON, **{
        "srcs": attr.label_list(allow_files = [".bmp", ".BMP", ".png", ".PNG"], mandatory = True),
        "version": attr.int(mandatory = True, values = [1, 2]),
        "out_dir": attr.string(doc = "The folder of the pictures (the rule's name without it)"),
        "palette": attr.label(allow_single_file = True),
        "dither": attr.string(values = ["", "floyd-steinberg", "ordered"]),
    }),
    doc = "A VIF picture of each bitmap or PNG (PICVERT), one action each.",
)

def _kmt_container_impl(ctx):
    out = ctx.actions.declare_file(ctx.attr.out or ctx.attr.name + ".RIF")
    args = ["rif", "create", out.path, ctx.file.manifest.path,
            "--search=" + ctx.bin_dir.path + "/" + ctx.label.package]
    _run(ctx, _kit(ctx).kmt, args, [ctx.file.manifest] + ctx.files.srcs, [out], "KmtContainer",
         "Writing container %s" % ctx.label, quiet = False)
    return [DefaultInfo(files = depset([out]))]

kmt_container = rule(
    implementation = _kmt_container_impl,
    attrs = dict(_COMMON, **{
        "manifest": attr.label(allow_single_file = True, mandatory = True),
        "srcs": attr.label_list(allow_files = True, doc = "Every file the manifest names"),
        "out": attr.string(doc = "The container's file name (<name>.RIF without it)"),
    }),
    doc = "A resource container from a manifest (kmt rif create); the manifest's files are found " +
          "from its folder or from the package's output folder.",
)

def _walk_order(f):
    return f.short_path.split("/")

def _kmt_archive_impl(ctx):
    out = ctx.actions.declare_file(ctx.attr.name.upper() + ".VFS")
    prefix = ctx.attr.tree_prefix
    lines = []
    inputs = []

    # The tree in the order the archive builder walks one: by name, each
    # folder where its name comes.
    tree = sorted(ctx.files.tree, key = _walk_order)
    for f in tree:
        rel = f.short_path
        if prefix and rel.startswith(prefix + "/"):
            rel = rel[len(prefix) + 1:]
        lines.append(f.path + "=" + rel)
        inputs.append(f)
    for target, name in ctx.attr.files.items():
        for f in target.files.to_list():
            lines.append(f.path + "=" + (name or f.basename))
            inputs.append(f)
    listing = ctx.actions.declare_file(ctx.attr.name + ".kmt.list")
    ctx.actions.write(listing, "".join([line + "\n" for line in lines]))
    args = [out.path, "--new", "--files-from=" + listing.path]
    _run(ctx, _kit(ctx).vfsmake, args, inputs + [listing], [out], "KmtArchive",
         "Packing %s" % out.basename)
    return [DefaultInfo(files = depset([out]))]

kmt_archive = rule(
    implementation = _kmt_archive_impl,
    attrs = dict(_COMMON, **{
        "tree": attr.label_list(allow_files = True, doc = "Files packed by their paths below tree_prefix"),
        "tree_prefix": attr.string(doc = "The folder (from the workspace root) the tree's names start below"),
        "files": attr.label_keyed_string_dict(allow_files = True,
                                              doc = "Files packed after the tree, each under the name given ('' for its own)"),
    }),
    doc = "<NAME>.VFS made afresh (vfsmake --new) from the tree, then the files, in order.",
)

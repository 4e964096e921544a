#!/usr/bin/python3
"""Processes every audio file of a folder through a VST2 effect into another folder.

    process_folder.py PLUGIN IN_DIR OUT_DIR [--param NAME=VALUE ...] [--preset FILE.fxp]
                      [--block 512] [--tail SECONDS|auto]

Files are read and written with soundfile (WAV, FLAC, AIFF, OGG in; the same format out, 32-bit
float for WAV and AIFF, 24-bit for FLAC). Each file gets a newly loaded instance carrying the
settings (the preset, then the parameters), so that no file hears the reverb of the one
before: some plug-ins keep sound across being switched off and on.
"""
import argparse
import pathlib
import sys

import numpy as np
import soundfile

import nuvhost

AUDIO = {".wav", ".flac", ".aif", ".aiff", ".ogg"}


def parse_arguments(argv):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("plugin", help="the VST2 plug-in file")
    parser.add_argument("input", type=pathlib.Path, help="folder of audio files")
    parser.add_argument("output", type=pathlib.Path, help="folder for the processed files")
    parser.add_argument("--param", action="append", default=[], metavar="NAME=VALUE",
                        help="a parameter by name or index, value 0 to 1")
    parser.add_argument("--preset", type=pathlib.Path, help="a preset (.fxp) to load first")
    parser.add_argument("--block", type=int, default=512, help="frames per block (512)")
    parser.add_argument("--tail", default=None, help='seconds of tail, or "auto" (none)')
    return parser.parse_args(argv)


def apply_settings(plugin, args):
    """The preset, then the parameters."""
    if args.preset:
        plugin.load_preset(args.preset)
    for item in args.param:
        name, _, value = item.partition("=")
        key = int(name) if name.isdigit() else name
        plugin.parameters[key].value = float(value)


def process_file(args, source, target):
    audio, rate = soundfile.read(source, dtype="float32", always_2d=True)
    tail = args.tail if args.tail in (None, "auto") else float(args.tail)
    with nuvhost.load_plugin(args.plugin) as plugin:
        apply_settings(plugin, args)
        # soundfile gives (frames, channels); nuvhost takes (channels, frames).
        out = plugin(audio.T, sample_rate=rate, buffer_size=args.block, tail=tail,
                     mix_down=audio.shape[1] > plugin.num_inputs)
    info = soundfile.info(source)
    subtype = "PCM_24" if info.format == "FLAC" else "FLOAT"
    if info.format == "OGG":
        subtype = "VORBIS"
    soundfile.write(target, np.clip(out.T, -1.0, 1.0) if subtype != "FLOAT" else out.T, rate,
                    subtype=subtype, format=info.format)
    return out.shape[1]


def main(argv=None):
    args = parse_arguments(argv)
    files = sorted(p for p in args.input.iterdir() if p.suffix.lower() in AUDIO)
    if not files:
        print(f"process_folder: no audio files in {args.input}", file=sys.stderr)
        return 1
    args.output.mkdir(parents=True, exist_ok=True)
    with nuvhost.load_plugin(args.plugin) as plugin:  # the settings are checked once first
        apply_settings(plugin, args)
    for source in files:
        target = args.output / source.name
        if target.resolve() == source.resolve():
            print(f"process_folder: {target} would replace its input", file=sys.stderr)
            return 1
        frames = process_file(args, source, target)
        print(f"{source.name}: {frames} frames -> {target}")
    return 0


if __name__ == "__main__":
    sys.exit(main())

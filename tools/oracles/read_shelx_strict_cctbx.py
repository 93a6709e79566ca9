#!/usr/bin/python3
"""Reads a SHELX-type instruction file written by Pulvixan with cctbx's
strict instruction parser, the one refinement front ends use (it wants a
reflection format after HKLF and takes the model as a refinement program
would), and prints one line:

    strict hklf <format> sites <n>

or "strict error <type>: <message>" when the parser refuses the file."""
import sys

import iotbx.shelx as shelx


def main():
    path = sys.argv[1]
    try:
        stream = shelx.command_stream(filename=path)
        instructions = shelx.instruction_parser(stream)
        instructions.parse()
        builder = shelx.parse_smtbx_refinement_model(filename=path)
        print("strict hklf %d sites %d" % (int(instructions.instructions["hklf"]["n"]),
                                           builder.structure.scatterers().size()))
    except Exception as e:  # the parser's refusal is the answer
        print("strict error %s: %s" % (type(e).__name__, e))


if __name__ == "__main__":
    main()

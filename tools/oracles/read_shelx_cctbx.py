#!/usr/bin/python3
"""Reads a SHELX-type instruction file written by Pulvixan's %menu stage with
cctbx (an independent reader) and prints what it understood, one item per
line, for the model tests (model/tests/test_menu_jobs.cpp):

    cell a b c alpha beta gamma
    group <Hermann-Mauguin symbol>
    sites n
    site label x y z occupancy u_iso

cctbx's reader stops at HKLF, so the peaks after it are not read."""
import sys

from cctbx import xray


def main():
    path = sys.argv[1]
    xs = xray.structure.from_shelx(filename=path)
    uc = xs.unit_cell().parameters()
    print("cell " + " ".join("%.5f" % v for v in uc))
    print("group " + xs.space_group_info().type().lookup_symbol())
    sites = xs.scatterers()
    print("sites %d" % len(sites))
    for sc in sites:
        x, y, z = sc.site
        print("site %s %.6f %.6f %.6f %.6f %.6f" % (sc.label, x, y, z, sc.occupancy, sc.u_iso))


if __name__ == "__main__":
    main()

#!/usr/bin/env python3
"""Writes the bundled example: expression.tsv (300 genes x 18 samples, log2
values with two decimals, so some values tie) and samples.tsv (each sample's
cell type and donor). Deterministic: run it again and the bytes are the same.

Most genes sit at one level in every cell type, give or take a little. Four
pairs of genes trade places between two cell types (one gene of the pair
high in one type and low in the other, its partner the other way round):
the reversals that the walkthrough finds by name.
"""
import random

rng = random.Random(2026)
types = ["T_cell", "B_cell", "monocyte"]
# Samples interleaved by type, as they often come off an instrument.
samples = [(f"S{i + 1:02d}", types[i % 3], f"donor{i // 3 + 1}") for i in range(18)]

# pairs that swap: (gene_a, gene_b, type where gene_a is high, type where it is low)
swaps = [("CD3E_like", "MS4A1_like", "T_cell", "B_cell"),
         ("LYZ_like", "CD79A_like", "monocyte", "B_cell"),
         ("IL7R_like", "CD14_like", "T_cell", "monocyte"),
         ("GZMK_like", "FCN1_like", "T_cell", "monocyte")]

genes = []
for i in range(300 - 2 * len(swaps)):
    level = rng.uniform(3.0, 12.0)
    genes.append((f"G{i + 1:04d}", {t: level + rng.uniform(-0.3, 0.3) for t in types}))
for a, b, high, low in swaps:
    base = {t: rng.uniform(6.0, 8.0) for t in types}
    ga = dict(base)
    gb = dict(base)
    ga[high], ga[low] = 13.5, 2.0
    gb[high], gb[low] = 2.0, 13.5
    genes.append((a, ga))
    genes.append((b, gb))
rng.shuffle(genes)

with open("expression.tsv", "w") as f:
    f.write("gene\t" + "\t".join(s for s, _, _ in samples) + "\n")
    for name, level in genes:
        values = [level[t] + rng.gauss(0.0, 0.25) for _, t, _ in samples]
        f.write(name + "\t" + "\t".join(f"{v:.2f}" for v in values) + "\n")

with open("samples.tsv", "w") as f:
    f.write("sample\tcell_type\tdonor\n")
    for s, t, d in samples:
        f.write(f"{s}\t{t}\t{d}\n")

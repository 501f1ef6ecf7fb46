import { describe, expect, it, vi } from "vitest";
import { fireEvent, render, screen } from "@testing-library/react";
import { twMerge } from "tailwind-merge";
import { Button } from "./button";
import { Badge } from "./badge";
import { Input } from "./input";

describe("styled building blocks", () => {
  it("take their colours from the palette and let the caller's style and classes win", () => {
    render(
      <>
        <Button>plain</Button>
        <Button variant="outline" className="px-2" style={{ color: "red" }}>
          outline
        </Button>
        <Badge variant="outline" style={{ color: "var(--success)", borderColor: "var(--success)" }}>
          badge
        </Badge>
      </>,
    );
    const plain = screen.getByText("plain");
    expect(plain.style.background).toBe("var(--accent)");
    expect(plain.style.color).toBe("var(--accent-foreground)");
    const outline = screen.getByText("outline");
    expect(outline.style.color).toBe("red");
    expect(outline.style.borderColor).toBe("var(--border-default)");
    expect(outline.className.split(" ")).toContain("px-2");
    expect(outline.className.split(" ")).not.toContain("px-4");
    expect(screen.getByText("badge").style.color).toBe("var(--success)");
  });

  // Without a caller's classes the blocks skip the merge: their own classes must then be ones the
  // merge would keep as they are, for every variant.
  it("have own classes that need no merge", () => {
    const variants = ["default", "destructive", "outline", "outlineDanger", "ghost"] as const;
    const sizes = ["default", "sm", "icon"] as const;
    const badges = ["default", "secondary", "destructive", "outline", "muted", "success", "danger", "info", "verifying"] as const;
    render(
      <>
        {variants.flatMap((v) => sizes.map((s) => <Button key={v + s} variant={v} size={s} ripple={s === "default"} />))}
        {badges.map((v) => (
          <Badge key={v} variant={v} />
        ))}
        <Input />
      </>,
    );
    const blocks = [...document.querySelectorAll("button, span, input")];
    expect(blocks).toHaveLength(variants.length * sizes.length + badges.length + 1);
    for (const el of blocks) expect(el.className).toBe(twMerge(el.className));
    // A small button's text size replaces the base's, as the merge of a caller's classes would.
    const small = document.querySelector("button:nth-of-type(2)")!.className.split(" ");
    expect(small).toContain("text-xs");
    expect(small).not.toContain("text-sm");
  });

  it("a rippling button restarts its ripple from each press point before the caller's handler", () => {
    const order: string[] = [];
    render(
      <Button ripple onMouseDown={(e) => order.push((e.currentTarget as HTMLElement).style.getPropertyValue("--ripple-x"))}>
        go
      </Button>,
    );
    const b = screen.getByText("go");
    vi.spyOn(b, "getBoundingClientRect").mockReturnValue({ left: 0, top: 0, width: 200, height: 40 } as DOMRect);
    const removed = vi.spyOn(b.classList, "remove");
    fireEvent.mouseDown(b, { clientX: 50, clientY: 10 });
    fireEvent.mouseDown(b, { clientX: 150, clientY: 30 });
    expect(order).toEqual(["25%", "75%"]);
    expect(b.style.getPropertyValue("--ripple-y")).toBe("75%");
    expect(removed).toHaveBeenCalledWith("rippling");
    expect(b.classList.contains("rippling")).toBe(true);
    expect(b.classList.contains("btn-ripple")).toBe(true);
  });
});

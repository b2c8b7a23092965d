import { act, fireEvent, render, renderHook, screen, waitFor } from "@testing-library/react";
import { useState } from "react";
import { describe, expect, it, vi } from "vitest";
import type { ScanResult } from "@/lib/bridge";
import { deferred, installFakeTransport } from "@/test/fakeTransport";
import { CleanupFooter } from "./CleanupFooter";
import { buildReport, REPORT_HEADER } from "./report";
import { file, group, results } from "./testData";
import { useRemoval } from "./useRemoval";
import { PIECES_IN_FLIGHT, useReportExport } from "./useReportExport";

function Footer({ scanResults }: { scanResults: ScanResult | null }) {
  const [message, setMessage] = useState<string | null>(null);
  return (
    <div>
      <p data-testid="message">{message}</p>
      <CleanupFooter
        scanResults={scanResults}
        removableIds={["a2"]}
        isDeleting={false}
        onDelete={() => {}}
        setDeleteResult={setMessage}
      />
    </div>
  );
}

const button = (name: string) => screen.getByRole("button", { name: new RegExp(name) }) as HTMLButtonElement;
const message = () => screen.getByTestId("message").textContent;

describe("Export Report", () => {
  it("saves every file of every group and shows the path", async () => {
    const saved = deferred<string>();
    const fake = installFakeTransport({ save_csv_report: () => saved.promise });
    const files = Array.from({ length: 1200 }, (_, i) => file(`f${i}`, 1, { name: `név ${i}.txt` }));
    render(<Footer scanResults={results([{ group_id: "g1", match_type: "name_size", files }])} />);
    fireEvent.click(button("Export Report"));
    expect(button("Exporting").disabled).toBe(true);
    // The removal buttons wait for the export.
    expect(button("Move to Bin").disabled).toBe(true);
    expect(button("Delete Permanent").disabled).toBe(true);
    await screen.findByText("Exporting 100%");
    await waitFor(() => expect(fake.callsOf("save_csv_report")).toHaveLength(1));
    const content = fake.callsOf("save_csv_report")[0]!.args.content as string;
    const lines = content.split("\n");
    expect(lines[0]).toBe(REPORT_HEADER);
    expect(lines).toHaveLength(1202);
    expect(lines[1200]).toContain('"név 1199.txt"');
    await act(async () => saved.resolve("/home/ada/Desktop/Corvane_Duplicate_Report_2025-01-31_09-05-07.csv"));
    expect(message()).toBe(
      "Report saved successfully to Desktop: /home/ada/Desktop/Corvane_Duplicate_Report_2025-01-31_09-05-07.csv",
    );
    expect(button("Export Report").disabled).toBe(false);
    expect(button("Move to Bin").disabled).toBe(false);
  });

  it.each([
    ["no results", null],
    ["no groups", results([])],
  ])("fails with %s and writes nothing", async (_label, scanResults) => {
    const log = vi.spyOn(console, "error").mockImplementation(() => {});
    const fake = installFakeTransport({ save_csv_report: () => "/x.csv" });
    render(<Footer scanResults={scanResults} />);
    await act(async () => fireEvent.click(button("Export Report")));
    expect(message()).toBe("Error: Export failed");
    expect(fake.calls).toEqual([]);
    expect(log).toHaveBeenCalledWith("Export failed:", expect.anything());
  });

  it("shows Export failed when the core cannot write the file", async () => {
    const log = vi.spyOn(console, "error").mockImplementation(() => {});
    installFakeTransport({
      save_csv_report: () => {
        throw "Failed to write file: Permission denied";
      },
    });
    render(<Footer scanResults={results([group("g1", ["a1", "a2"])])} />);
    fireEvent.click(button("Export Report"));
    await waitFor(() => expect(message()).toBe("Error: Export failed"));
    expect(log).toHaveBeenCalledWith("Export failed:", "Failed to write file: Permission denied");
  });

  it("leaves no timer behind when the footer goes away", async () => {
    vi.useFakeTimers();
    try {
      installFakeTransport({ save_csv_report: () => "/x.csv" });
      const view = render(<Footer scanResults={results([group("g1", ["a1", "a2"])])} />);
      fireEvent.click(button("Export Report"));
      for (let step = 0; step < 50 && !message()?.includes("Report saved"); step++) {
        await act(async () => vi.advanceTimersByTimeAsync(10));
      }
      expect(message()).toContain("Report saved successfully");
      // The bar's reset is still pending; it must not outlive the component.
      view.unmount();
      expect(vi.getTimerCount()).toBe(0);
    } finally {
      vi.useRealTimers();
    }
  });
});

describe("a report in pieces", () => {
  const many = results([
    { group_id: "g1", match_type: "hash", files: Array.from({ length: 6000 }, (_, i) => file(`f${i}`, i)) },
  ]);
  const options = { pieceSize: 50_000, pause: async () => {}, settleMs: 0 };

  it("begins, sends the numbered pieces a few at a time, and finishes once all are answered", async () => {
    const answers: Array<ReturnType<typeof deferred<null>>> = [];
    const fake = installFakeTransport({
      begin_csv_report: () => "r1",
      append_csv_report: () => {
        answers.push(deferred<null>());
        return answers.at(-1)!.promise;
      },
      finish_csv_report: () => "/home/ada/Desktop/report.csv",
    });
    const setMessage = vi.fn();
    const { result } = renderHook(() => useReportExport(many, setMessage, options));
    let done!: Promise<void>;
    act(() => {
      done = result.current.exportReport();
    });
    const settle = () => act(async () => new Promise((resolve) => setTimeout(resolve, 0)));
    await waitFor(() => expect(fake.callsOf("append_csv_report")).toHaveLength(PIECES_IN_FLIGHT));
    // Answered one at a time, the newest first: never more than the window unanswered, and no
    // finish while one is.
    const answered = new Set<number>();
    for (let step = 0; step < 10_000 && fake.callsOf("finish_csv_report").length === 0; step++) {
      await settle();
      const sent = fake.callsOf("append_csv_report").length;
      expect(sent - answered.size).toBeLessThanOrEqual(PIECES_IN_FLIGHT);
      let newest = answers.length - 1;
      while (newest >= 0 && answered.has(newest)) newest -= 1;
      if (newest < 0) continue;
      expect(fake.callsOf("finish_csv_report")).toHaveLength(0);
      answered.add(newest);
      answers[newest]!.resolve(null);
    }
    await act(async () => done);
    const appends = fake.callsOf("append_csv_report").map((call) => call.args);
    expect(appends.length).toBeGreaterThan(PIECES_IN_FLIGHT);
    expect(appends.map((args) => [args.reportId, args.index])).toEqual(appends.map((_, i) => ["r1", i]));
    const whole = await buildReport(many, { pause: async () => {} });
    expect(appends.map((args) => args.content).join("")).toBe(whole);
    expect(fake.callsOf("finish_csv_report")).toEqual([
      { cmd: "finish_csv_report", args: { reportId: "r1", pieces: appends.length } },
    ]);
    expect(fake.callsOf("save_csv_report")).toEqual([]);
    expect(setMessage).toHaveBeenLastCalledWith("Report saved successfully to Desktop: /home/ada/Desktop/report.csv");
  });

  it("writes nothing and says Export failed when a piece is refused", async () => {
    const log = vi.spyOn(console, "error").mockImplementation(() => {});
    const fake = installFakeTransport({
      begin_csv_report: () => "r1",
      append_csv_report: (args) => {
        if (args.index === 1) throw "Report piece out of order: expected 2, got 1";
        return null;
      },
      finish_csv_report: () => "/x.csv",
    });
    const setMessage = vi.fn();
    const { result } = renderHook(() => useReportExport(many, setMessage, options));
    await act(async () => result.current.exportReport());
    expect(fake.callsOf("finish_csv_report")).toEqual([]);
    expect(setMessage).toHaveBeenLastCalledWith("Error: Export failed");
    expect(log).toHaveBeenCalledWith("Export failed:", "Report piece out of order: expected 2, got 1");
  });
});

describe("useRemoval", () => {
  it("drops the answer of a removal that a sign-out forgot", async () => {
    const answer = deferred<string[]>();
    installFakeTransport({ move_to_trash: () => answer.promise });
    const setScanResults = vi.fn();
    const onRemoved = vi.fn();
    const { result } = renderHook(() => useRemoval({ token: "T", setScanResults, onRemoved }));
    let done!: Promise<void>;
    act(() => {
      done = result.current.onDelete(false, ["a"]);
    });
    expect(result.current.isDeleting).toBe(true);
    act(() => result.current.forget());
    await act(async () => {
      answer.resolve(["a"]);
      await done;
    });
    expect(setScanResults).not.toHaveBeenCalled();
    expect(onRemoved).not.toHaveBeenCalled();
    expect(result.current.deleteResult).toBeNull();
    expect(result.current.isDeleting).toBe(false);
  });

  it("keeps the core's reasons for the files it did not remove, and only those", async () => {
    const answer = deferred<string[]>();
    const fake = installFakeTransport({ move_to_trash: () => answer.promise });
    const { result } = renderHook(() => useRemoval({ token: "T", onRemoved: vi.fn() }));
    let done!: Promise<void>;
    act(() => {
      done = result.current.onDelete(false, ["a", "b", "c"]);
    });
    act(() => {
      fake.emit("removal-failed", { id: "c", reason: "Changed since the scan." });
      fake.emit("removal-failed", { id: "other", reason: "not this removal's" });
      fake.emit("removal-failed", {
        id: "b",
        reason: "The copy that would be kept changed or is gone since the scan.",
      });
    });
    await act(async () => {
      answer.resolve(["a"]);
      await done;
    });
    expect(result.current.deleteResult).toBe("Error: 2 of 3 selected files could not be removed.");
    expect(result.current.failures).toEqual([
      { id: "b", reason: "The copy that would be kept changed or is gone since the scan." },
      { id: "c", reason: "Changed since the scan." },
    ]);
    // The listener goes with the removal; clearing the message clears the reasons.
    expect(fake.listeners("removal-failed")).toBe(0);
    act(() => result.current.setDeleteResult(null));
    expect(result.current.failures).toEqual([]);
  });

  it("says while the removal waits for another removal from the drive", async () => {
    const answer = deferred<string[]>();
    const fake = installFakeTransport({ move_to_trash: () => answer.promise });
    const { result } = renderHook(() => useRemoval({ token: "T", onRemoved: vi.fn() }));
    let done!: Promise<void>;
    act(() => {
      done = result.current.onDelete(false, ["a"]);
    });
    act(() => fake.emit("removal-waiting", { message: "Waiting for another removal from this drive to finish..." }));
    expect(result.current.deleteResult).toBe("Waiting for another removal from this drive to finish...");
    expect(result.current.isDeleting).toBe(true);
    await act(async () => {
      answer.resolve(["a"]);
      await done;
    });
    expect(result.current.deleteResult).toMatch(/^Success: Selected duplicates removed\./);
    expect(fake.listeners("removal-waiting")).toBe(0);
  });

  it("stops the core's removal on sign-out", async () => {
    const answer = deferred<string[]>();
    const fake = installFakeTransport({ move_to_trash: () => answer.promise, cancel_removal: () => null });
    const { result } = renderHook(() => useRemoval({ token: "T", onRemoved: vi.fn() }));
    act(() => result.current.forget());
    expect(fake.callsOf("cancel_removal")).toHaveLength(0); // nothing runs: nothing to stop
    let done!: Promise<void>;
    act(() => {
      done = result.current.onDelete(false, ["a"]);
    });
    act(() => result.current.forget());
    expect(fake.callsOf("cancel_removal")).toHaveLength(1);
    await act(async () => {
      answer.resolve([]);
      await done;
    });
  });

  it("refuses a second removal while one runs", async () => {
    const answer = deferred<string[]>();
    const fake = installFakeTransport({ move_to_trash: () => answer.promise, delete_files: () => [] });
    const { result } = renderHook(() => useRemoval({ token: "T", onRemoved: vi.fn() }));
    act(() => {
      void result.current.onDelete(false, ["a"]);
      void result.current.onDelete(true, ["b"]);
    });
    await act(async () => answer.resolve(["a"]));
    expect(fake.calls.map((call) => call.cmd)).toEqual(["move_to_trash"]);
  });
});

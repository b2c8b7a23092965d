import { Loader } from "lucide-react";
import { useEffect, useState } from "react";
import { usePrefersReducedMotion } from "@/lib/motion";

// A spinner that turns in eight steps a second: one small repaint per step instead of a frame
// every 16 ms, which a web view without GPU compositing pays for in full. Still when the user asks
// for less motion.
export function Spinner({ size = 40, className = "" }: { size?: number; className?: string }) {
  const reduced = usePrefersReducedMotion();
  const [step, setStep] = useState(0);
  useEffect(() => {
    if (reduced) return;
    const timer = setInterval(() => setStep((value) => (value + 1) % 8), 125);
    return () => clearInterval(timer);
  }, [reduced]);
  return (
    <Loader
      size={size}
      role="status"
      aria-label="Loading"
      className={className}
      style={{ transform: `rotate(${step * 45}deg)` }}
    />
  );
}

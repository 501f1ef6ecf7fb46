// The frame every Settings card shares: an icon, a title, an optional control beside the title.
import type { ReactNode } from "react";
import { Card, CardContent, CardHeader, CardTitle } from "../components/ui/card";

export interface SettingsCardProps {
  icon: ReactNode;
  title: string;
  extra?: ReactNode;
  children: ReactNode;
  testId: string;
}

export function SettingsCard({ icon, title, extra, children, testId }: SettingsCardProps) {
  return (
    <Card data-testid={testId}>
      <CardHeader className="flex-row items-center justify-between space-y-0">
        <CardTitle className="flex items-center gap-2 text-sm [&_svg]:h-4 [&_svg]:w-4">
          {icon}
          {title}
        </CardTitle>
        {extra}
      </CardHeader>
      <CardContent className="flex flex-col gap-3">{children}</CardContent>
    </Card>
  );
}
